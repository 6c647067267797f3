#pragma once
// Where this program keeps its things: the special folders of the system and the application
// instance (instance name, per-user and all-users settings folders, named folder templates
// expanded for the instance, and the hash that keeps per-instance caches apart).
//
// Places on Linux; each root can be moved by an environment variable (tests, unusual set-ups):
// - per-user application data: $ORV_USER_APPDATA, else $XDG_CONFIG_HOME, else ~/.config;
// - application data common to all users: $ORV_COMMON_APPDATA, else /var/lib;
// - per-user caches: $ORV_USER_CACHE, else $XDG_CACHE_HOME, else ~/.cache;
// - the runtime folder of the common-folder service: $ORV_SERVICE_RUNTIME_DIR, else /run/Tarnwell;
// - the desktop and the downloads folder (which stands for the common documents): the user's XDG
//   folders (user-dirs.dirs below $XDG_CONFIG_HOME, else below $HOME).
// An ORV_ variable must hold an absolute path; a relative XDG one is ignored, as XDG asks. A home
// folder comes from $HOME, else from the user database.

#include <QString>

#include "common/UTF8Lists.h"

// Special folders GetSpecialFolderPath knows.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_APPDATA = 0x001A;           // per-user application data
constexpr int CSIDL_COMMON_APPDATA = 0x0023;    // application data common to all users
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;  // where downloads go

// The path of a special folder, without a trailing separator. Any other folder, or one that
// cannot be found (no home folder, an ORV_ variable that is not absolute), raises ECheckError
// "Failed to find folder path". Does not create the folder.
QString GetSpecialFolderPath(int ACSIDL);
// CSIDL_COMMON_APPDATA with a trailing "/".
QString GetCommonAppDataFolder();
// CSIDL_APPDATA with a trailing "/".
QString GetUserAppDataFolder();
// The root of the user's caches with a trailing "/"; fails like GetSpecialFolderPath.
QString GetUserCacheFolder();

// The runtime folder of the common-folder service, which only the service's user may write (its
// socket and instance lock live there): $ORV_SERVICE_RUNTIME_DIR, else /run/Tarnwell. No trailing
// separator; fails like GetSpecialFolderPath. Does not create the folder.
QString GetServiceRuntimeFolder();

// Creates APath and its missing parents with mode 0700, for folders that hold settings; folders
// that exist keep their modes. A part that exists but is no folder, or one that cannot be made,
// raises EOSError "Can't create folder %s: %s" with that part and the system's text.
void ForceSettingsFolder(const QString& APath);

// The MD5 digest, as 32 upper-case hex digits, of AProgramPath + ":" + AInstanceName + ":" +
// "True" or "False", each character outside 7-bit ASCII counted as "?".
QString ComputeInstanceHash(const QString& AProgramPath, const QString& AInstanceName, bool AIsPortable);

// The running program's view of its folders. Keys are compared ignoring case. Not thread-safe:
// folders are registered during start-up and personalisation, in the GUI thread.
class TApplicationInstance : public TObject {
 public:
  TApplicationInstance() = default;

  // Empty for the default instance; otherwise one folder name (no "/", not "." or "..", else
  // EInvalidArgument "Invalid instance name: %s"). Setting it expands every folder again.
  const QString& InstanceName() const { return FInstanceName; }
  void SetInstanceName(const QString& Value);
  // Takes no part in the folders, but setting it expands every folder again too.
  const QString& ApplicationTypePrefix() const { return FApplicationTypePrefix; }
  void SetApplicationTypePrefix(const QString& Value);
  // Always false in this system.
  bool IsDebug() const { return FIsDebug; }
  bool IsPortable() const { return FIsPortable; }

  // GetUserAppDataFolder and GetCommonAppDataFolder.
  QString UserSettingsPath() const;
  QString CommonSettingsPath() const;
  // ComputeInstanceHash of the running program's full path, the instance name and IsPortable.
  QString InstanceHash() const;

  // Keeps ATemplate under AKey (an empty template removes the key) and its expansion as the
  // key's folder: the last "%s" of the template becomes the instance name and a "/" (nothing for
  // the default instance); the rest is taken literally, so "%" elsewhere (in a home path) is safe.
  void RegisterFolder(const QString& AKey, const QString& ATemplate);
  // The key's folder; an unknown key raises EAssertionFailed "Folder key not found: " + key.
  QString GetFolder(const QString& AKey) const;

 private:
  QString ExpandTemplate(const QString& ATemplate) const;
  void ExpandFolders();

  QString FInstanceName;
  bool FIsDebug = false;
  bool FIsPortable = false;
  TUTF8RTHashedStringList FTemplates;  // key=template
  TUTF8RTHashedStringList FFolders;    // key=expanded folder
  QString FApplicationTypePrefix;
};

// The process-wide instance. main() creates it before anything asks for folders and frees it
// after the last user at shutdown; tests do the same around their cases.
// Creating it twice raises EAssertionFailed; freeing it when there is none does nothing.
void CreateApplicationInstance();
void FreeApplicationInstance();
// The instance; EAssertionFailed "Application instance is not created" outside the two calls.
TApplicationInstance& ApplicationInstance();
