/*
 * Carries a signal from its handler into Qt's event loop through a pipe. CatchTerminationSignals
 * opens the pipe and installs the handler; a TTerminationSignals object then watches the read end
 * and announces the request. The pipe, the earlier handlers and the ownership flag are file-wide,
 * and the destructor resets them so that a new object can start over.
 */
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/forms/AppState.h"

namespace {

constexpr int kSignalCount = 3;
constexpr int kSignals[kSignalCount] = {SIGTERM, SIGINT, SIGHUP};
int GPipe[2] = {-1, -1};
struct sigaction GPrevious[kSignalCount];
bool GOwned = false;

void OnSignal(int) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request.
  [[maybe_unused]] const ssize_t written = write(GPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void CatchTerminationSignals() {
  // Installing twice would save OnSignal itself as the earlier handler.
  if (GPipe[0] >= 0) return;
  if (pipe2(GPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    SetLastError(errno);
    throw ELastWin32Error(QStringLiteral("Cannot create the signal pipe"));
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t caught;
  sigemptyset(&caught);
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], &action, &GPrevious[i]);
    sigaddset(&caught, kSignals[i]);
  }
  pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent) {
  ORV_ASSERT_MSG(!GOwned, QStringLiteral("The termination signals are handled already"));
  CatchTerminationSignals();
  GOwned = true;
  FNotifier = std::make_unique<QSocketNotifier>(GPipe[0], QSocketNotifier::Read);
  connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    while (read(GPipe[0], bytes, sizeof bytes) > 0) {
    }
    AppState::SetTerminating(true);
    emit Requested();
  });
}

TTerminationSignals::~TTerminationSignals() {
  // Handlers go back first, so that no signal writes to a closed pipe.
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &GPrevious[i], nullptr);
  FNotifier.reset();
  close(GPipe[0]);
  close(GPipe[1]);
  GPipe[0] = GPipe[1] = -1;
  GOwned = false;
}
