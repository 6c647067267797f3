#pragma once
// Language files applied to Qt windows. The translation engine of common/LangTools sees a window
// through TQtTranslatableNode: components are found by their objectName, the form by its C++ class
// name (which is the name its language-file entry carries, "TfmMessageDlg"), and the property
// names of the language files map onto each widget class:
//   Caption  the window title of a form; the text of buttons, labels and actions; the title of
//            group boxes and menus; the tab of a tab widget's page
//   Hint     the tool tip
//   Text     the text of a line edit
//   Left, Top, Width, Height   the geometry; "+n" and "-n" shift the English value
//   Items    the entries of a combo box or list widget, Lines the text of a plain-text edit, one
//            line each
// A form owns every named object inside it; menus and menu bars have their actions as children.
// GUI thread only.

#include <QObject>
#include <QWidget>

#include "common/LangTools.h"

class TQtTranslatableNode final : public ITranslatableNode {
 public:
  explicit TQtTranslatableNode(QObject& object) : FObject(object) {}

  const void* Component() const override { return &FObject; }
  QString ClassId() const override;
  QString Name() const override { return FObject.objectName(); }
  std::vector<TNodeProperty> Properties() const override;
  QVariant GetProperty(const QString& name) const override;
  void SetProperty(const QString& name, const QVariant& value) override;
  std::vector<ITranslatableNodePtr> Children() const override;
  std::vector<ITranslatableNodePtr> OwnedComponents() const override;
  void NotifyOnFree(std::function<void()> onFree) override;
  ILanguageTranslationAware* TranslationAware() const override;

 private:
  bool IsForm() const;

  QObject& FObject;
};

// widget named name, the control name its translations and tests find it by; for member
// initialisers: edTitle(Named(new QLineEdit(this), "edTitle")).
template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// Translates form (a window or a frame) by its class name with the current locale and marks it,
// so that RetranslateForms finds it again. Forms call it at the end of their constructor.
void TranslateForm(QWidget& form);
// Translates every marked form again, each window before the frames inside it: after the user
// picked another language.
void RetranslateForms();
