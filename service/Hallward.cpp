// The service program: the common-folder service, or a command that manages it.
#include <pthread.h>
#include <sys/stat.h>

#include "common/WideTools.h"
#include "service/CommonUsersFolderService.h"

int main(int argc, char** argv) {
  SetProgramArguments(argc, argv);
  // Files of the common folder are readable by every user; modes are set explicitly as well.
  umask(022);
  // The service takes its control signals with sigwait in the main thread; every thread started
  // later inherits the mask.
  const sigset_t controlSignals = ServiceControlSignals();
  pthread_sigmask(SIG_BLOCK, &controlSignals, nullptr);
  return RunHallward();
}
