#pragma once
// The kinds of file system the desktop program works with.

// Registers every file system with the file-system manager, then the encrypting stream filter.
// The order decides which one answers a name more than one claims: the local disk, the online
// storage, FTP, null, RAM, the model stores.
void RegisterOrvaneFileSystems();

// Registers the setup forms of the remote folders, FTP first: their order in the connections list.
// Once per process; later calls do nothing.
void RegisterOrvaneSetupForms();
