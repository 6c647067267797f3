#pragma once
// The base of the program's dialogs: modal results with the values the callers compare against
// (a dialog closed by its close box or Escape answers mrCancel, never 0), centred at each showing
// on its owner window, else on the window active then, else on the main window.

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>

enum TModalResult : int {
  mrNone = 0,  // not decided yet
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
};

class TModalDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TModalDialog(QWidget* parent = nullptr);

  // Shows the dialog modally and returns its modal result. GUI thread only.
  int ShowModal();
  int ModalResult() const { return result(); }
  // Closes the dialog with value as its modal result.
  void SetModalResult(int value) { done(value); }

  // The close box and Escape.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CenterOnOwner();
};

// The process's one T, made on first use without an owner and freed at the start of the
// application object's destruction, while widgets may still be freed. GUI thread only.
template <class T>
T* ApplicationForm() {
  static QPointer<T> form;
  if (!form) {
    form = new T;
    qAddPostRoutine([] { delete form.data(); });
  }
  return form;
}
