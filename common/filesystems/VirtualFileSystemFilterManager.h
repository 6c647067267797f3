#pragma once
// The stream-filter manager: the filter kinds registered at start-up and the current user's rules
// of which folders get which filters, read from FileSystemFilters/FileSystemFilters.ini in the file
// systems' per-user settings folder (the user writes that file; the system never does):
//
//   [Filters/List]             rule names, in the order they are tried (values unused)
//   Private=1
//   [Filters/Paths/Private]    the folder of the rule, in its file system's syntax, and the
//   Path=/home/u/Private       filter types applied to its streams (comma text)
//   Types=Crypto
//   [Filters/Types/Crypto]     the kind of a filter type and the filter's own settings
//   Type=TBlowfishCryptoFilterStream
//   ProtectedPassword=...

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/LiteTools.h"
#include "common/filesystems/CommonFileSystemTools.h"

// Whether the rule folder rulePath holds path: with a trailing separator on both, rulePath is a
// beginning of path. The scheme and host of names "scheme://host/..." compare ignoring case; the
// rest compares exactly, as local folder names that differ in case are different folders. An
// empty rulePath holds every path.
bool StreamFilterRuleHolds(const QString& rulePath, const QString& path);

class TInProcessVirtualFileSystemFilterManager final : public TCountedInterfacedObject,
                                                       public virtual IVirtualFileSystemFilterManager {
 public:
  // Loads a settings file as an options store, a missing file as an empty one (the file-system
  // manager's LoadConfigurationFile).
  using TLoadConfiguration = std::function<std::shared_ptr<ICommonOptions>(const QString& fileName)>;

  // No filter kinds and no rules yet.
  explicit TInProcessVirtualFileSystemFilterManager(TLoadConfiguration loadConfiguration);

  // Replaces the rules by those of the rules file below the folder of the application
  // instance's "VaultoraUserSettings" key; what loading raises passes on and keeps the old rules.
  void Personalize() override;
  // Appends a filter kind; kinds are looked up by name in registration order.
  void RegisterStreamFilter(const TFilterStreamClass& filterClass) override;
  // The first rule (in the order of Filters/List) whose Path holds path decides: each of its
  // Types, in order, wraps what the previous one gave, starting with stream, and the last is the
  // result. No rules, no matching rule or no types: stream itself. The first call before any
  // Personalize loads the rules as Personalize does (what loading raises passes on), so that no
  // stream ever bypasses them. A type without "Type" raises
  // the options store's error, an unregistered kind ECheckError "Filter name %s not found", and
  // what a filter's constructor raises passes on. Safe from any thread.
  IStreamPtr BuildStreamFilterChain(const IStreamPtr& stream, const QString& path) override;

 private:
  // A rule of Filters/List as loaded: its folder and its filter types, in order.
  struct TRule {
    QString Path;
    QStringList Types;
  };
  // What one load and the registrations made, replaced whole and never changed: a stream takes
  // it under the lock and reads it without, so that opening many files costs no look-ups in the
  // options store (its section copies and key paths cost more than opening a small file).
  struct TState {
    std::shared_ptr<ICommonOptions> Config;  // null until loaded
    std::vector<TRule> Rules;
    std::vector<TFilterStreamClass> StreamFilters;
  };

  // The state, with the rules loaded when none are yet.
  std::shared_ptr<const TState> State();

  TLoadConfiguration FLoadConfiguration;
  mutable std::mutex FSync;  // guards FState
  std::shared_ptr<const TState> FState = std::make_shared<TState>();
};
