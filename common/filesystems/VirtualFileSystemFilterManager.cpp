#include "common/filesystems/VirtualFileSystemFilterManager.h"

#include <QStringView>
#include <algorithm>

#include "common/ApplicationInstanceTools.h"
#include "common/OptionsTools.h"
#include "common/TextCompare.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"

namespace {

// The length of "scheme://host" at the start of name; 0 for a name without a scheme.
qsizetype AuthorityLength(const QString& name) {
  const qsizetype scheme = name.indexOf(QLatin1String("://"));
  if (scheme < 0) return 0;
  const qsizetype pathStart = name.indexOf(QLatin1Char('/'), scheme + 3);
  return pathStart < 0 ? name.size() : pathStart;
}

QString RulePath(const QStringList& parts) {
  return ICommonOptions::BuildPath(QStringList{QStringLiteral("Filters")} + parts);
}

}  // namespace

bool StreamFilterRuleHolds(const QString& rulePath, const QString& path) {
  const QString rule = IncludeTrailingSeparator(rulePath);
  const QString target = IncludeTrailingSeparator(path);
  if (target.size() < rule.size()) return false;
  const qsizetype authority = AuthorityLength(rule);
  return SameTextOrdinal(rule.left(authority), target.left(authority)) &&
         QStringView(rule).mid(authority) == QStringView(target).mid(authority, rule.size() - authority);
}

TInProcessVirtualFileSystemFilterManager::TInProcessVirtualFileSystemFilterManager(TLoadConfiguration loadConfiguration)
    : FLoadConfiguration(std::move(loadConfiguration)) {}

void TInProcessVirtualFileSystemFilterManager::Personalize() {
  const QString fileName = ApplicationInstance().GetFolder(kVaultoraUserSettingsKey) +
                           QStringLiteral("FileSystemFilters/FileSystemFilters.ini");
  std::shared_ptr<ICommonOptions> config = FLoadConfiguration(fileName);
  const std::lock_guard lock(FSync);
  FConfig = std::move(config);
}

std::shared_ptr<ICommonOptions> TInProcessVirtualFileSystemFilterManager::Rules(std::vector<TFilterStreamClass>& filters) {
  {
    const std::lock_guard lock(FSync);
    if (FConfig) {
      filters = FStreamFilters;
      return FConfig;
    }
  }
  Personalize();
  const std::lock_guard lock(FSync);
  filters = FStreamFilters;
  return FConfig;
}

void TInProcessVirtualFileSystemFilterManager::RegisterStreamFilter(const TFilterStreamClass& filterClass) {
  const std::lock_guard lock(FSync);
  FStreamFilters.push_back(filterClass);
}

IStreamPtr TInProcessVirtualFileSystemFilterManager::BuildStreamFilterChain(const IStreamPtr& stream,
                                                                          const QString& path) {
  std::vector<TFilterStreamClass> filters;
  const std::shared_ptr<ICommonOptions> config = Rules(filters);
  const std::unique_ptr<TUTF8StringList> rules = config->GetAsStrings(RulePath({QStringLiteral("List")}));
  if (!rules) return stream;

  QString typesText;
  for (int i = 0; i < rules->Count(); ++i) {
    const QString rule = rules->Names(i);
    if (StreamFilterRuleHolds(config->GetAsStringDef(RulePath({QStringLiteral("Paths"), rule, QStringLiteral("Path")}), {}),
                              path)) {
      typesText = config->GetAsStringDef(RulePath({QStringLiteral("Paths"), rule, QStringLiteral("Types")}), {});
      break;
    }
  }
  TUTF8StringList types;
  types.SetCommaText(typesText);

  IStreamPtr result = stream;
  for (int i = 0; i < types.Count(); ++i) {
    const QString type = types.Strings(i);
    const QString className = config->GetAsString(RulePath({QStringLiteral("Types"), type, QStringLiteral("Type")}));
    const auto filter = std::find_if(filters.begin(), filters.end(), [&](const TFilterStreamClass& candidate) {
      return SameTextOrdinal(candidate.ClassName, className);
    });
    CheckFmt(filter != filters.end(), QStringLiteral("Filter name %s not found"), {type});
    result = filter->Create(result, config, RulePath({QStringLiteral("Types"), type}));
  }
  return result;
}
