// Makes the folder trees the benchmarks run on, fast and the same on every run:
//
//   orv-bench-data DIR --files N [--per-folder K] [--size BYTES] [--seed S] [--mtime EPOCH]
//
// DIR must not exist; its missing parents are made. With --per-folder K (K > 0) the files go into folders "d0000", "d0001"...
// of K files each ("nested"); with 0 (the default) all of them go straight into DIR ("flat").
// Files are "f000000.dat"..., SIZE bytes each of pseudo-random content that depends on the seed
// and the file's number, so trees of different seeds differ in every file and trees of the same
// seed are equal. Every file and folder gets the modification time EPOCH (seconds since 1970,
// UTC) plus 250 ms, so the trees of two runs compare equal by time as well.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct TOptions {
  std::string Root;
  long long Files = -1;
  long long PerFolder = 0;
  long long Size = 512;
  uint64_t Seed = 1;
  long long MTime = 1700000000;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "orv-bench-data: %s\n", what.c_str());
  std::exit(2);
}

[[noreturn]] void FailErrno(const std::string& what, const std::string& path) {
  Fail(what + " " + path + ": " + std::strerror(errno));
}

long long NumberArgument(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) Fail(std::string("bad number for ") + option + ": " + text);
  return value;
}

TOptions ParseArguments(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--", 0) != 0) {
      if (!options.Root.empty()) Fail("more than one folder given: " + argument);
      options.Root = argument;
      continue;
    }
    if (i + 1 >= argc) Fail("missing value for " + argument);
    const long long value = NumberArgument(argument.c_str(), argv[++i]);
    if (argument == "--files")
      options.Files = value;
    else if (argument == "--per-folder")
      options.PerFolder = value;
    else if (argument == "--size")
      options.Size = value;
    else if (argument == "--seed")
      options.Seed = uint64_t(value);
    else if (argument == "--mtime")
      options.MTime = value;
    else
      Fail("unknown option " + argument);
  }
  if (options.Root.empty() || options.Files < 0)
    Fail("usage: orv-bench-data DIR --files N [--per-folder K] [--size BYTES] [--seed S] [--mtime EPOCH]");
  return options;
}

// splitmix64: cheap, and good enough that no two files of a tree share a block.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void FillContent(std::vector<char>& buffer, uint64_t seed, long long fileNumber) {
  uint64_t state = seed * 0x100000001B3ULL ^ uint64_t(fileNumber);
  for (size_t i = 0; i < buffer.size(); i += sizeof(uint64_t)) {
    const uint64_t word = NextRandom(state);
    std::memcpy(buffer.data() + i, &word, std::min(sizeof word, buffer.size() - i));
  }
}

std::string NumberedName(const char* prefix, long long number, int digits, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%0*lld%s", prefix, digits, number, suffix);
  return name;
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) FailErrno("cannot create folder", path);
}

void SetTime(const std::string& path, const timespec& time) {
  const timespec times[2] = {time, time};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) FailErrno("cannot set the time of", path);
}

void WriteFile(const std::string& path, const std::vector<char>& content, const timespec& time) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) FailErrno("cannot create", path);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) FailErrno("cannot write", path);
    done += size_t(written);
  }
  const timespec times[2] = {time, time};
  if (::futimens(fd, times) != 0) FailErrno("cannot set the time of", path);
  if (::close(fd) != 0) FailErrno("cannot close", path);
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseArguments(argc, argv);
  const timespec time{time_t(options.MTime), 250000000};
  std::vector<char> content(size_t(options.Size));
  std::vector<std::string> folders;

  std::error_code error;
  const std::filesystem::path parent = std::filesystem::absolute(options.Root).parent_path();
  std::filesystem::create_directories(parent, error);
  if (error) Fail("cannot create folder " + parent.string() + ": " + error.message());
  MakeFolder(options.Root);
  std::string folder = options.Root;
  for (long long n = 0; n < options.Files; ++n) {
    if (options.PerFolder > 0 && n % options.PerFolder == 0) {
      folder = options.Root + "/" + NumberedName("d", n / options.PerFolder, 4, "");
      MakeFolder(folder);
      folders.push_back(folder);
    }
    FillContent(content, options.Seed, n);
    WriteFile(folder + "/" + NumberedName("f", n, 6, ".dat"), content, time);
  }
  // Folder times last: adding the files changed them.
  for (const std::string& path : folders) SetTime(path, time);
  SetTime(options.Root, time);
  return 0;
}
