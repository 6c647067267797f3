/*
 * Picks the first rule whose folder holds a path and wraps the stream in that rule's filters.
 * Rules and filter kinds share one snapshot that is never altered: writers copy it under the lock,
 * change the copy and swap the pointer, while a chain being built keeps the snapshot it took.
 * Registrations may thus come before or after the rules are loaded.
 */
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
  // The separators keep /home/u/Priv from holding /home/u/Private and let a folder hold itself.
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
  // Loading and parsing run without the lock, so a slow file blocks no other thread and a raised
  // error leaves FState as it was.
  std::shared_ptr<ICommonOptions> config = FLoadConfiguration(fileName);
  std::vector<TRule> rules;
  if (const std::unique_ptr<TUTF8StringList> names = config->GetAsStrings(RulePath({QStringLiteral("List")}))) {
    for (int i = 0; i < names->Count(); ++i) {
      const QString name = names->Names(i);
      TUTF8StringList types;
      types.SetCommaText(config->GetAsStringDef(RulePath({QStringLiteral("Paths"), name, QStringLiteral("Types")}), {}));
      TRule& rule = rules.emplace_back();
      rule.Path = config->GetAsStringDef(RulePath({QStringLiteral("Paths"), name, QStringLiteral("Path")}), {});
      for (int t = 0; t < types.Count(); ++t) rule.Types.append(types.Strings(t));
    }
  }
  const std::lock_guard lock(FSync);
  // Copied only now, so filter kinds registered while the file was loading are kept.
  auto state = std::make_shared<TState>(*FState);
  state->Config = std::move(config);
  state->Rules = std::move(rules);
  FState = std::move(state);
}

std::shared_ptr<const TInProcessVirtualFileSystemFilterManager::TState> TInProcessVirtualFileSystemFilterManager::State() {
  {
    const std::lock_guard lock(FSync);
    if (FState->Config) return FState;
  }
  // The lock is released first, because Personalize takes it too and std::mutex is not recursive.
  // Two threads may both load here; the later swap stands.
  Personalize();
  const std::lock_guard lock(FSync);
  return FState;
}

void TInProcessVirtualFileSystemFilterManager::RegisterStreamFilter(const TFilterStreamClass& filterClass) {
  const std::lock_guard lock(FSync);
  auto state = std::make_shared<TState>(*FState);
  state->StreamFilters.push_back(filterClass);
  FState = std::move(state);
}

IStreamPtr TInProcessVirtualFileSystemFilterManager::BuildStreamFilterChain(const IStreamPtr& stream,
                                                                          const QString& path) {
  // Holding the snapshot keeps rule and filter valid even if Personalize replaces the state
  // meanwhile.
  const std::shared_ptr<const TState> state = State();
  const auto rule = std::find_if(state->Rules.begin(), state->Rules.end(),
                                 [&](const TRule& candidate) { return StreamFilterRuleHolds(candidate.Path, path); });
  if (rule == state->Rules.end()) return stream;
  IStreamPtr result = stream;
  for (const QString& type : rule->Types) {
    const QString className = state->Config->GetAsString(RulePath({QStringLiteral("Types"), type, QStringLiteral("Type")}));
    const auto filter = std::find_if(state->StreamFilters.begin(), state->StreamFilters.end(),
                                     [&](const TFilterStreamClass& candidate) {
                                       return SameTextOrdinal(candidate.ClassName, className);
                                     });
    // Raising here gives the caller no stream, rather than one that lacks a filter the rule asks
    // for.
    CheckFmt(filter != state->StreamFilters.end(), QStringLiteral("Filter name %s not found"), {type});
    // With two types the second wraps the first, so written data passes the second, then the
    // first, then the stream.
    result = filter->Create(result, state->Config, RulePath({QStringLiteral("Types"), type}));
  }
  return result;
}
