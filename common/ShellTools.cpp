/*
 * Edits item-ID lists as plain string lists, turns shell name records into text and hands out icon
 * numbers. The list functions return new values, except StripLastPIDLItem, which changes its
 * argument. Each icon lookup ends in IconIndexOfName and so in one registry under a mutex, which
 * numbers a name when it is first asked for. GetSystemIconIndex looks at the disk and leaves to
 * GetItemIconIndex whatever is no mount point.
 */
#include "common/ShellTools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <mutex>

#include "common/TextCodec.h"
#include "common/WideTools.h"

int GetPIDLItemCount(const TItemIdList& APIDL) { return int(APIDL.Items.size()); }

TItemIdList CopyPIDL(const TItemIdList& APIDL) { return APIDL; }

TItemIdList ConcatPIDLs(const TItemIdList& AFirst, const TItemIdList& ASecond) {
  return TItemIdList{AFirst.Items + ASecond.Items};
}

void StripLastPIDLItem(TItemIdList& APIDL) {
  if (!APIDL.Items.isEmpty()) APIDL.Items.removeLast();
}

TItemIdList CopyLastPIDLItem(const TItemIdList& APIDL) {
  return APIDL.Items.isEmpty() ? TItemIdList{} : TItemIdList{{APIDL.Items.last()}};
}

TItemIdList CopyParentPIDL(const TItemIdList& APIDL) {
  TItemIdList parent = APIDL;
  StripLastPIDLItem(parent);
  return parent;
}

namespace {

bool IsDirectionMark(QChar ch) {
  return ch == QLatin1Char('?') || ch == QChar(0x200E) || ch == QChar(0x200F);
}

// The list of icon names behind the indexes.
class TIconRegistry {
 public:
  // The list size after the append is the new index, so the first name gets 1 and 0 stays free for
  // no icon. Names are not removed, which keeps old indexes valid.
  int IndexOf(const QString& name) {
    std::lock_guard lock(FSync);
    const auto found = FIndexes.constFind(name);
    if (found != FIndexes.constEnd()) return *found;
    FNames.append(name);
    const int index = int(FNames.size());
    FIndexes.insert(name, index);
    return index;
  }

  QString NameOf(int index) {
    std::lock_guard lock(FSync);
    return index >= 1 && index <= FNames.size() ? FNames[index - 1] : QString();
  }

 private:
  std::mutex FSync;
  QHash<QString, int> FIndexes;
  QStringList FNames;
};

TIconRegistry& IconRegistry() {
  static TIconRegistry registry;
  return registry;
}

}  // namespace

QString StrRetToText(const TStrRet& AStrRet) {
  QString text = AStrRet.Kind == TStrRet::srWide ? AStrRet.Wide : DecodeAnsiText(AStrRet.Ansi);
  // The first two characters decide: U+200E followed by "1/2" loses its marks, while "Why?" keeps
  // its "?". The 0x80 bound is needed because isDigit also accepts digits of other scripts.
  if (text.size() >= 2 && IsDirectionMark(text[0]) && text[1].isDigit() && text[1].unicode() < 0x80)
    text.removeIf(IsDirectionMark);
  return text;
}

bool IsUserAnAdmin() { return geteuid() == 0; }

int IconIndexOfName(const QString& AIconName) { return IconRegistry().IndexOf(AIconName); }

QString IconNameOfIndex(int AIndex) { return IconRegistry().NameOf(AIndex); }

int GetItemIconIndex(const QString& AName, bool AFolder, bool AOpen) {
  if (AFolder) return IconIndexOfName(AOpen ? QStringLiteral("folder-open") : QStringLiteral("folder"));
  // The extension alone decides: reading every file of a long list for its type would be slow.
  return IconIndexOfName(QMimeDatabase().mimeTypeForFile(AName, QMimeDatabase::MatchExtension).iconName());
}

int GetSystemIconIndex(const QString& APath, bool AOpen, bool) {
  const QByteArray native = QFile::encodeName(APath);
  struct stat st {};
  if (APath.isEmpty() || stat(native.constData(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) {
    struct stat parent {};
    const QByteArray above = native + "/..";
    // A mounted folder differs from its ".." in device number; the root folder is its own "..", so
    // there device and inode number are both equal.
    const bool mountPoint = stat(above.constData(), &parent) == 0 &&
                            (parent.st_dev != st.st_dev || parent.st_ino == st.st_ino);
    if (mountPoint) return IconIndexOfName(QStringLiteral("drive-harddisk"));
  }
  return GetItemIconIndex(ExtractLastPathItem(APath), S_ISDIR(st.st_mode), AOpen);
}
