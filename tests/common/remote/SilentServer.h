#pragma once
// A server on 127.0.0.1 that accepts connections (the kernel does) and never says a word: a hung
// server as its clients see it.

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/remote/NetSocket.h"

class TSilentServer {
 public:
  TSilentServer() {
    TNetAddress loopback;
    loopback.Storage.ss_family = AF_INET;
    reinterpret_cast<sockaddr_in&>(loopback.Storage).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    loopback.Length = sizeof(sockaddr_in);
    FSocket.Listen(loopback);
  }
  int Port() const { return FSocket.LocalAddress().Port(); }
  // "127.0.0.1:port"
  QString Address() const { return FSocket.LocalAddress().Text(); }

 private:
  TNetSocket FSocket;
};
