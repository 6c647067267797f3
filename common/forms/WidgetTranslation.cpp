/*
 * Presents Qt widgets and actions to the translation engine as nodes with named properties.
 * TranslateForm marks a widget, wraps it in a node and hands that to the current locale;
 * RetranslateForms later finds the forms again by the mark. Properties tells which names an object
 * offers, while GetProperty and SetProperty test the widget classes again for themselves, so a new
 * widget class has to go into all three. A node holds just a reference to its object, so it must
 * not be used after the object is gone.
 */
#include "common/forms/WidgetTranslation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>

namespace {

// Set on the forms TranslateForm has translated.
constexpr const char* kTranslatedForm = "orvTranslatedForm";

const QString kCaption = QStringLiteral("Caption");
const QString kHint = QStringLiteral("Hint");
const QString kText = QStringLiteral("Text");
const QString kItems = QStringLiteral("Items");
const QString kLines = QStringLiteral("Lines");
const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");

// Language files may write a property in any letter case: "caption" and "Caption" are the same
// name here.
bool Is(const QString& name, const QString& property) { return name.compare(property, Qt::CaseInsensitive) == 0; }

// "\r\n" stands first in the pattern so that it counts as one break, not two. One empty piece at
// the end is dropped: "a\nb\n" gives two entries, "a\n\n" gives "a" and an empty one, and an empty
// text gives none.
QStringList SplitLines(const QString& text) {
  QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QStringList ListItems(const QObject& object) {
  QStringList items;
  if (const auto* combo = qobject_cast<const QComboBox*>(&object)) {
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  } else if (const auto* list = qobject_cast<const QListWidget*>(&object)) {
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  }
  return items;
}

void SetListItems(QObject& object, const QStringList& items) {
  if (auto* combo = qobject_cast<QComboBox*>(&object)) {
    // Clearing the box loses the selection, so the index is kept and set again, cut to the new
    // length: index 2 with two new entries becomes 1. With no selection before, -1 also undoes the
    // first entry that addItems selects in an empty box.
    const int index = combo->currentIndex();
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(std::min(index, int(combo->count()) - 1));
  } else if (auto* list = qobject_cast<QListWidget*>(&object)) {
    list->clear();
    list->addItems(items);
  }
}

// The tab widget whose page widget is, with the page's index; null for any other widget.
QTabWidget* PageOwner(const QWidget& widget, int& index) {
  // QTabWidget keeps its pages in a stacked widget of its own, so the tab widget is the page's
  // grandparent. A child of that stack which is no page gets -1 from indexOf.
  const auto* stack = qobject_cast<const QStackedWidget*>(widget.parentWidget());
  auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  index = tabs ? tabs->indexOf(&widget) : -1;
  return index < 0 ? nullptr : tabs;
}

}  // namespace

// A class without Q_OBJECT reports the name of its nearest base that has it, so a form needs the
// macro to be found under its own name.
QString TQtTranslatableNode::ClassId() const { return QString::fromLatin1(FObject.metaObject()->className()); }

// A frame embedded in a window is no window itself; it counts as a form once TranslateForm has set
// the mark.
bool TQtTranslatableNode::IsForm() const {
  const auto* widget = qobject_cast<const QWidget*>(&FObject);
  return widget && (widget->isWindow() || widget->property(kTranslatedForm).toBool());
}

std::vector<TNodeProperty> TQtTranslatableNode::Properties() const {
  std::vector<TNodeProperty> result;
  const auto add = [&](const QString& name, TPropertyKind kind) { result.push_back({name, kind, {}}); };
  const auto* widget = qobject_cast<const QWidget*>(&FObject);
  // QAction is no widget, so it is served before the widget test would return an empty list.
  if (qobject_cast<const QAction*>(&FObject)) {
    add(kCaption, TPropertyKind::pkText);
    add(kHint, TPropertyKind::pkText);
    return result;
  }
  if (!widget) return result;
  int page = -1;
  if (widget->isWindow() || qobject_cast<const QAbstractButton*>(widget) ||
      qobject_cast<const QLabel*>(widget) || qobject_cast<const QGroupBox*>(widget) ||
      qobject_cast<const QMenu*>(widget) || PageOwner(*widget, page))
    add(kCaption, TPropertyKind::pkText);
  if (qobject_cast<const QLineEdit*>(widget)) add(kText, TPropertyKind::pkText);
  if (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QListWidget*>(widget))
    add(kItems, TPropertyKind::pkStringList);
  if (qobject_cast<const QPlainTextEdit*>(widget)) add(kLines, TPropertyKind::pkStringList);
  add(kHint, TPropertyKind::pkText);
  for (const QString& name : {kLeft, kTop, kWidth, kHeight}) add(name, TPropertyKind::pkInteger);
  return result;
}

// A name the object does not have gives an invalid QVariant instead of an error.
QVariant TQtTranslatableNode::GetProperty(const QString& name) const {
  if (const auto* action = qobject_cast<const QAction*>(&FObject)) {
    if (Is(name, kCaption)) return action->text();
    if (Is(name, kHint)) return action->toolTip();
    return {};
  }
  const auto* widget = qobject_cast<const QWidget*>(&FObject);
  if (!widget) return {};
  if (Is(name, kCaption)) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    // A QMenu is a window as well, so it has to be tested before the window title at the end is
    // taken.
    if (const auto* menu = qobject_cast<const QMenu*>(widget)) return menu->title();
    int page = -1;
    if (const QTabWidget* tabs = PageOwner(*widget, page)) return tabs->tabText(page);
    return widget->windowTitle();
  }
  if (Is(name, kHint)) return widget->toolTip();
  if (Is(name, kText)) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    return {};
  }
  // The entries travel as one text with a line break between them, which SetProperty splits again;
  // an entry with a line break inside would come back as two.
  if (Is(name, kItems)) return ListItems(*widget).join(QLatin1Char('\n'));
  if (Is(name, kLines)) {
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return edit->toPlainText();
    return {};
  }
  if (Is(name, kLeft)) return qint64(widget->x());
  if (Is(name, kTop)) return qint64(widget->y());
  if (Is(name, kWidth)) return qint64(widget->width());
  if (Is(name, kHeight)) return qint64(widget->height());
  return {};
}

void TQtTranslatableNode::SetProperty(const QString& name, const QVariant& value) {
  const QString text = value.toString();
  if (auto* action = qobject_cast<QAction*>(&FObject)) {
    if (Is(name, kCaption)) action->setText(text);
    if (Is(name, kHint)) action->setToolTip(text);
    return;
  }
  auto* widget = qobject_cast<QWidget*>(&FObject);
  if (!widget) return;
  if (Is(name, kCaption)) {
    // The classes are tested in the order GetProperty uses, so that a caption is written to the
    // place it was read from.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(widget)) group->setTitle(text);
    else if (auto* menu = qobject_cast<QMenu*>(widget)) menu->setTitle(text);
    else if (int page = -1; QTabWidget* tabs = PageOwner(*widget, page)) tabs->setTabText(page, text);
    else widget->setWindowTitle(text);
  } else if (Is(name, kHint)) {
    widget->setToolTip(text);
  } else if (Is(name, kText)) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setText(text);
  } else if (Is(name, kItems)) {
    SetListItems(*widget, SplitLines(text));
  } else if (Is(name, kLines)) {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) edit->setPlainText(text);
  } else {
    // Names not matched above are taken for geometry. A value that is no integer raises before the
    // widget is touched.
    bool ok = false;
    const int number = int(value.toLongLong(&ok));
    if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    QRect geometry = widget->geometry();
    // moveLeft and moveTop shift the rectangle and keep its size: left 10 and width 100 moved to
    // 30 still have width 100.
    if (Is(name, kLeft)) geometry.moveLeft(number);
    else if (Is(name, kTop)) geometry.moveTop(number);
    else if (Is(name, kWidth)) geometry.setWidth(number);
    else if (Is(name, kHeight)) geometry.setHeight(number);
    widget->setGeometry(geometry);
  }
}

std::vector<ITranslatableNodePtr> TQtTranslatableNode::Children() const {
  std::vector<ITranslatableNodePtr> result;
  if (qobject_cast<const QMenu*>(&FObject) || qobject_cast<const QMenuBar*>(&FObject)) {
    for (QAction* action : static_cast<const QWidget&>(FObject).actions())
      result.push_back(std::make_unique<TQtTranslatableNode>(*action));
  }
  // An action with a submenu gives the submenu's entries directly, without a node for the menu
  // between.
  if (const auto* action = qobject_cast<const QAction*>(&FObject); action && action->menu()) {
    for (QAction* item : action->menu()->actions()) result.push_back(std::make_unique<TQtTranslatableNode>(*item));
  }
  if (const auto* tabs = qobject_cast<const QTabWidget*>(&FObject)) {
    // Its pages, as a language file nests them; the page stack between is Qt's own.
    for (int i = 0; i < tabs->count(); ++i) result.push_back(std::make_unique<TQtTranslatableNode>(*tabs->widget(i)));
  } else if (qobject_cast<const QWidget*>(&FObject)) {
    // Direct children only: deeper widgets come from the Children of these nodes.
    for (QWidget* child : FObject.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      result.push_back(std::make_unique<TQtTranslatableNode>(*child));
  }
  return result;
}

std::vector<ITranslatableNodePtr> TQtTranslatableNode::OwnedComponents() const {
  std::vector<ITranslatableNodePtr> result;
  if (!IsForm()) return result;
  // Unlike Children this goes down through all levels. Objects without a name are left out, since
  // components are found by name.
  for (QObject* object : FObject.findChildren<QObject*>()) {
    if (!object->objectName().isEmpty()) result.push_back(std::make_unique<TQtTranslatableNode>(*object));
  }
  return result;
}

void TQtTranslatableNode::NotifyOnFree(std::function<void()> onFree) {
  // The callback runs from QObject's destructor, when the widget part is already gone, so it must
  // not use the object as a widget. It is moved into the connection and does not need this node to
  // live on.
  QObject::connect(&FObject, &QObject::destroyed, [onFree = std::move(onFree)] { onFree(); });
}

ILanguageTranslationAware* TQtTranslatableNode::TranslationAware() const {
  // The interface is no QObject, so the cast goes across from the object's dynamic type; null when
  // the class does not implement it.
  return dynamic_cast<ILanguageTranslationAware*>(&FObject);
}

void TranslateForm(QWidget& form) {
  // Marked before the engine sees the node: without the mark an embedded frame would not pass
  // IsForm and would own no components.
  form.setProperty(kTranslatedForm, true);
  TQtTranslatableNode node(form);
  CurrentLocale().TranslateComponent(node);
}

void RetranslateForms() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->property(kTranslatedForm).toBool()) TranslateForm(*window);
    for (QWidget* frame : window->findChildren<QWidget*>()) {
      if (frame->property(kTranslatedForm).toBool()) TranslateForm(*frame);
    }
  }
}
