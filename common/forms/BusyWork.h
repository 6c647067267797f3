#pragma once
// Work a window starts that may wait on the network or on the service: it runs on a background
// task while the GUI thread goes on serving events. When it takes longer than a moment, a busy
// window over the owner says what is being done, with a running bar and Cancel.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <functional>
#include <memory>

#include "common/ThreadTools.h"
#include "common/forms/ModalDialog.h"

// The busy window; Cancel, Escape and the close box all cancel.
class TfmBusy final : public TModalDialog {
  Q_OBJECT

 public:
  TfmBusy(QWidget* AOwner, const QString& AText);
  void reject() override;
  void SetOnCancel(std::function<void()> AOnCancel) { FOnCancel = std::move(AOnCancel); }

 private:
  std::function<void()> FOnCancel;
};

// Runs AWork on a background task and returns once it has returned, raising again what it raised.
// The user's Cancel, the program's end (also the application's quitting, which ends every event
// loop) and the busy window going with its owner end the wait at once with EAbort; the work's socket waits then raise EAbort too, and its outcome is dropped. So
// AWork must own everything it uses: no Qt object, nothing of the window. GUI thread only. Events
// are pumped meanwhile: the caller checks that its window still exists after a return or a raise.
void RunBusy(QWidget* AOwner, const QString& AText, std::function<void()> AWork);

// A copy of AText that shares no data with the widget it came from: the task that lets go of it
// last counts its references visibly to thread checkers, which cannot see inside Qt.
inline QString UnsharedText(const QString& AText) { return QString(AText.constData(), AText.size()); }

// Lets go of AObject on a background task: its end may close a connection politely, which waits on
// the network.
template <class T>
void ReleaseInBackground(std::shared_ptr<T> AObject) {
  if (AObject) TRunBackgroundTask::Create([object = std::move(AObject)](TRunBackgroundTask*) mutable { object.reset(); });
}
