/*
 * Sorts exceptions that reached the top into dropped, shown and merely logged. The constructor
 * registers HandleApplicationException, which filters, counts and throttles them; Show then picks
 * the dialog.
 */
#include "app/UApplicationExceptions.h"

#include <cstdio>

#include "common/Exceptions.h"
#include "common/LangTools.h"
#include "common/UInMemoryLog.h"
#include "common/forms/Clock.h"
#include "common/forms/Guarded.h"
#include "common/forms/UMessageDialogFM.h"

namespace {

QString ExceptionText(const std::exception& e) {
  const auto* own = dynamic_cast<const Exception*>(&e);
  return own ? own->Message() : QString::fromLocal8Bit(e.what());
}

void WriteNotShown(const std::exception& e) {
  const QString text = QStringLiteral("Error not shown (less than 3 seconds after the last one): ") + ExceptionText(e);
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  GetInMemoryLog()->Write(text);
}

}  // namespace

TApplicationExceptions::TApplicationExceptions() {
  SetApplicationExceptionHandler([this](const std::exception& e) { HandleApplicationException(e); });
}

TApplicationExceptions::~TApplicationExceptions() { SetApplicationExceptionHandler(nullptr); }

void TApplicationExceptions::HandleApplicationException(const std::exception& e) {
  // Returning before the count keeps a plain abort from turning an unattended run's exit code into
  // 1.
  if (dynamic_cast<const EAbort*>(&e)) return;
  ++FErrorCount;
  // The unsigned difference survives a wrap of the tick: from 0xFFFFFF00 to 0x100 it gives 512.
  const uint32_t tick = Clock().Tick32();
  // An error while one is on screen (its box pumps events) is not shown on top of it.
  if (FShowing || (FAnyShown && uint32_t(tick - FLastShownTick) < 3000)) {
    WriteNotShown(e);
    return;
  }
  FAnyShown = true;
  // Taken before the box opens, so the 3 seconds run from its opening, not its closing.
  FLastShownTick = tick;
  FShowing = true;
  try {
    Show(e);
  } catch (...) {
    // Left set, this flag would keep every later error off the screen.
    FShowing = false;
    throw;
  }
  FShowing = false;
}

void TApplicationExceptions::Show(const std::exception& e) {
  if (dynamic_cast<const EUserMessage*>(&e) || !FShowProgramError) {
    ShowMessageDialog(nullptr, mtError, {mbOK}, ExceptionText(e),
                      TranslateString(QStringLiteral("UOrvaneMainFM_SendErrorCaption"), QStringLiteral("Error")),
                      QString());
    return;
  }
  FShowProgramError(e);
}
