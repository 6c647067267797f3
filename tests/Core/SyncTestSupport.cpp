#include "tests/Core/SyncTestSupport.h"

#include "common/Exceptions.h"
#include "common/UTF8Lists.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

const DateTime kFixtureTime = EncodeDateTime(2024, 1, 1);

DateTime FixtureTime(double seconds) {
  return UnixMsToDateTime(DateTimeToUnixMs(kFixtureTime) + int64_t(seconds * 1000 + (seconds < 0 ? -0.5 : 0.5)));
}

void WriteFixture(TTestPanels& panels, const QString& text) {
  for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
    const QString line = rawLine.trimmed();
    if (line.isEmpty()) continue;
    if (line.endsWith(QLatin1Char('/'))) {
      panels.Folder(line.chopped(1));
      continue;
    }
    const qsizetype at = line.lastIndexOf(QStringLiteral(" @"));
    const qsizetype equals = line.indexOf(QStringLiteral(" ="));
    ASSERT_TRUE(at > 0 && equals > 0 && equals < at) << "bad fixture line: " << line.toStdString();
    bool ok = false;
    const double seconds = line.mid(at + 2).toDouble(&ok);
    ASSERT_TRUE(ok) << "bad time in: " << line.toStdString();
    panels.MakeFile(line.left(equals), line.mid(equals + 2, at - equals - 2).trimmed().toUtf8(), FixtureTime(seconds));
  }
}

namespace {

QString SecondsText(DateTime time) {
  return QString::number(double(DateTimeToUnixMs(time) - DateTimeToUnixMs(kFixtureTime)) / 1000, 'g', 15);
}

void DumpItems(const ICommonFSItemPtr& folder, const QString& prefix, QStringList& lines) {
  TUTF8NamedInterfaceList items;
  Supports<ICommonContainerFSItem>(folder)->EnumerateItems(QString(), QString(), false, items, nullptr, true);
  items.Sort();
  for (int i = 0; i < items.Count(); ++i) {
    const QString path = prefix + items.GetName(i);
    const std::shared_ptr<IInterface> item = items.GetItem(i);
    if (Supports<ICommonFolderFSItem>(item)) {
      lines << path + QLatin1Char('/');
      DumpItems(Supports<ICommonFSItem>(item), path + QLatin1Char('/'), lines);
      continue;
    }
    const auto file = Supports<ICommonFileFSItem>(item);
    const QString content = QString::fromUtf8(ReadToEnd(*file->OpenStream(false)));
    lines << path + QStringLiteral(" =") + (content.isEmpty() ? QString() : QLatin1Char(' ') + content) +
                 QStringLiteral(" @") + SecondsText(Supports<ICommonFSElement>(item)->GetUpdateDateTimeGMT());
  }
}

QChar KindOf(const TItemSnapshot& seen) {
  return !seen.Present() ? QLatin1Char('-') : seen.Folder ? QLatin1Char('D') : QLatin1Char('F');
}

void DumpNode(const TCompareState* node, const QString& path, QStringList& lines) {
  static const char* const kResults[] = {"NotSet", "AllSame", "LeftIsNewer", "RightIsNewer", "BothModified"};
  static const char* const kActions[] = {"LeaveIntact", "LeftToRight", "RightToLeft",
                                         "AskMe",       "DeleteLeft",  "DeleteRight"};
  QString line = (path.isEmpty() ? QStringLiteral(".") : path) + QLatin1Char(' ') + KindOf(node->GetLeftSeen()) +
                 KindOf(node->GetRightSeen()) + QLatin1Char(' ') +
                 QLatin1String(kResults[node->GetCompareResult()]) + QLatin1Char(' ') +
                 QLatin1String(kActions[node->GetAction()]);
  if (!node->GetLastError().isEmpty()) line += QStringLiteral(" | ") + node->GetLastError();
  lines << line;
  for (int i = 0; i < node->GetChildCount(); ++i) {
    const TCompareState* child = node->GetChild(i);
    const TItemSnapshot& name = child->GetLeftSeen().Present() ? child->GetLeftSeen() : child->GetRightSeen();
    DumpNode(child, path.isEmpty() ? name.ShortName : path + QLatin1Char('/') + name.ShortName, lines);
  }
}

}  // namespace

QString DumpFolder(TTestPanels& panels, const QString& path) {
  QStringList lines;
  DumpItems(panels.Item(path), QString(), lines);
  return lines.join(QLatin1Char('\n'));
}

QString DumpTree(const TCompareState* root) {
  QStringList lines;
  if (root) DumpNode(root, QString(), lines);
  return lines.join(QLatin1Char('\n'));
}

void TRecordingSyncCallback::OnCountFinished(int32_t count) {
  Events << QStringLiteral("CountFinished %1").arg(count);
}

void TRecordingSyncCallback::OnFolderProgress(int32_t position, int32_t total, const QString& leftFullName,
                                              const QString& rightFullName) {
  Record(QStringLiteral("Folder"), position, total, leftFullName, rightFullName);
}

void TRecordingSyncCallback::OnFileProgress(int32_t position, int32_t total, const QString& leftFullName,
                                            const QString& rightFullName) {
  Record(QStringLiteral("File"), position, total, leftFullName, rightFullName);
}

void TRecordingSyncCallback::Record(const QString& kind, int32_t position, int32_t total, const QString& left,
                                    const QString& right) {
  ++FProgressCalls;
  if (OnProgressCall) OnProgressCall(FProgressCalls);
  if (FProgressCalls == CancelAtProgress) throw EAbort();
  const auto relative = [this](const QString& name) { return name.startsWith(Base) ? name.mid(Base.size()) : name; };
  Events << QStringLiteral("%1 %2/%3 %4|%5").arg(kind).arg(position).arg(total).arg(relative(left), relative(right));
}

QStringList TRecordingSyncCallback::Progress() const {
  QStringList lines;
  for (const QString& event : Events)
    if (event.startsWith(QStringLiteral("Folder ")) || event.startsWith(QStringLiteral("File "))) lines << event;
  return lines;
}
