#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/forms/AppState.h"

namespace {

int GPipe[2] = {-1, -1};
struct sigaction GPrevious[2];
constexpr int kSignals[2] = {SIGTERM, SIGINT};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request.
  [[maybe_unused]] const ssize_t written = write(GPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent) {
  ORV_ASSERT_MSG(GPipe[0] < 0, QStringLiteral("The termination signals are handled already"));
  if (pipe2(GPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    SetLastError(errno);
    throw ELastWin32Error(QStringLiteral("Cannot create the signal pipe"));
  }
  FNotifier = std::make_unique<QSocketNotifier>(GPipe[0], QSocketNotifier::Read);
  connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    while (read(GPipe[0], bytes, sizeof bytes) > 0) {
    }
    AppState::SetTerminating(true);
    emit Requested();
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &GPrevious[i]);
}

TTerminationSignals::~TTerminationSignals() {
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &GPrevious[i], nullptr);
  FNotifier.reset();
  close(GPipe[0]);
  close(GPipe[1]);
  GPipe[0] = GPipe[1] = -1;
}
