#!/usr/bin/python3
"""FTP test peer on pyftpdlib: serves a folder on 127.0.0.1, logs every command and data
connection, knows the "win32.ea" fact and the MFF command, and misbehaves on request.

Usage: ftp_peer.py --root DIR --ready FILE --log FILE [--user U --password P] [--tls CERT KEY]
                   [--fault NAME ...]

The chosen port is written to the ready file once the server listens.

Faults:
  abort-retr     RETR sends the first half of the file, closes the data connection, replies 426
  abort-stor     STOR closes the data connection after 512 KiB and replies 426
  refuse-stor    STOR is refused with 553
  no-rest        REST is unknown (and FEAT does not offer "REST STREAM")
  refuse-rest    FEAT offers "REST STREAM", REST is refused with 502
  mlst-dot       MLST answers with an entry named "."
  mlsd-reply-NNN MLSD is refused with the reply code NNN (500: unknown, 425: a passing fault)
  no-mlst        neither MLST nor MLSD is offered
  dos-list       LIST answers in the DOS format
  hide-dot-files LIST of a folder leaves out names beginning with "." unless asked with "-a"
  hostile-names  LIST and MLSD add entries with unsafe names, a device and a pipe
  foreign-pasv   the PASV reply names another host (203.0.113.9)
  foreign-port   active data connections come from 127.0.0.2
  no-extended    EPSV and EPRT are unknown
  session-reuse  a protected data connection that does not resume a TLS session is refused (425)
"""

import argparse
import os
import sys
import time

from OpenSSL._util import lib as ssl_lib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import ActiveDTP, FTPHandler, DTPHandler, TLS_FTPHandler, TLS_DTPHandler
from pyftpdlib.servers import FTPServer

ARGS = None
EA = {}  # real path -> win32.ea flags set by MFF

HOSTILE_UNIX = [
    "crw-rw-rw- 1 root root 1, 3 Jan 01 2020 nulldev",
    "prw-r--r-- 1 root root 0 Jan 01 2020 fifo",
    "drwxr-xr-x 2 root root 4096 Jan 01 2020 .",
    "drwxr-xr-x 2 root root 4096 Jan 01 2020 ..",
    "-rw-r--r-- 1 root root 5 Jan 01 2020 up/escape",
    "-rw-r--r-- 1 root root 5 Jan 01 2020 back\\slash",
    "-rw-r--r-- 1 root root 5 Jan 01 2020 ctl\x01name",
]
HOSTILE_MLSD = [
    "type=cdir;modify=20200101000000; .",
    "type=pdir;modify=20200101000000; ..",
    "type=file;size=5;modify=20200101000000; ..",
    "type=file;size=5;modify=20200101000000; up/escape",
    "type=file;size=5;modify=20200101000000; back\\slash",
]


def log(line):
    with open(ARGS.log, "a", encoding="utf-8") as f:
        f.write(line + "\n")


class PeerFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        # LIST shows the server's wall-clock time, as "ls" does; MLSx stays in GMT.
        self.cmd_channel.use_gmt_times = False
        try:
            lines = list(super().format_list(basedir, listing, ignore_err))
        finally:
            self.cmd_channel.use_gmt_times = True
        return iter(lines)

    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        for line in super().format_mlsx(basedir, listing, perms, facts, ignore_err):
            if "win32.ea" in facts:
                text = line.decode("utf8")
                facts_part, name = text.split(" ", 1)
                flags = EA.get(os.path.realpath(os.path.join(basedir, name.rstrip("\r\n"))), 0)
                line = ("%swin32.ea=0x%08X; %s" % (facts_part.rstrip(" "), flags, name)).encode("utf8")
            yield line


def dtp_class(base):
    class PeerDTP(base):
        def __init__(self, sock, cmd_channel):
            log("DATA")
            super().__init__(sock, cmd_channel)

        def handle_read(self):
            super().handle_read()
            if ("abort-stor" in ARGS.fault and not self._closed and self.receive
                    and self.get_transmitted_bytes() >= 512 * 1024):
                self._resp = ("426 Connection closed; transfer aborted.", lambda *a, **k: None)
                self.close()

        def handle_ssl_established(self):
            if "session-reuse" in ARGS.fault and not ssl_lib.SSL_session_reused(self.socket._ssl):
                log("DATA NOT REUSED")
                self._resp = ("425 Data connection did not reuse the TLS session.", lambda *a, **k: None)
                self.close()
                return
            super().handle_ssl_established()

        if base is DTPHandler:
            # The plain handler binds the read event to its own reader; TLS dispatches to ours.
            handle_read_event = handle_read

        def handle_close(self):
            if "abort-retr" in ARGS.fault and not self._closed and not self.receive and self.cmd == "RETR":
                self._resp = ("426 Connection closed; transfer aborted.", lambda *a, **k: None)
                self.close()
                return
            super().handle_close()

    return PeerDTP


class ForeignActiveDTP(ActiveDTP):
    def connect_af_unspecified(self, addr, source_address=None):
        return super().connect_af_unspecified(addr, ("127.0.0.2", 0))


def handler_class(base, dtp_base):
    cmds = base.proto_cmds.copy()
    cmds["MFF"] = dict(perm="T", auth=True, arg=True, help="Syntax: MFF <SP> fact=value; path.")
    if "no-rest" in ARGS.fault:
        del cmds["REST"]
    if "no-extended" in ARGS.fault:
        del cmds["EPSV"]
        del cmds["EPRT"]
    if "no-mlst" in ARGS.fault:
        del cmds["MLST"]
        del cmds["MLSD"]

    class PeerHandler(base):
        proto_cmds = cmds
        auth_failed_timeout = 0  # a refused login answers at once
        dtp_handler = dtp_class(dtp_base)
        abstracted_fs = PeerFS

        def __init__(self, conn, server, ioloop=None):
            super().__init__(conn, server, ioloop)
            self._available_facts.append("win32.ea")
            self._extra_feats = list(self._extra_feats) + ["MFF win32.ea;"]

        def pre_process_command(self, line, cmd, arg):
            log(line)
            self.list_all = cmd == "LIST" and arg.lower().startswith("-a")
            if cmd == "MFF" and self.authenticated:
                # The path follows the facts; pyftpdlib would take the whole argument as a path.
                return self.ftp_MFF(arg)
            return super().pre_process_command(line, cmd, arg)

        def ftp_MFF(self, arg):
            facts, _, path = arg.partition(" ")
            name, _, value = facts.rstrip(";").partition("=")
            if name.lower() != "win32.ea" or not path:
                self.respond("504 Unknown fact.")
                return
            real = os.path.realpath(self.fs.ftp2fs(path))
            if not os.path.exists(real):
                self.respond("550 No such file or directory.")
                return
            EA[real] = int(value, 0)
            self.respond("213 %s; %s" % (facts, path))

        def ftp_REST(self, line):
            if "refuse-rest" in ARGS.fault:
                self.respond("502 REST refused.")
                return
            super().ftp_REST(line)

        def ftp_STOR(self, file, mode="w"):
            if "refuse-stor" in ARGS.fault:
                self.respond("553 Upload refused.")
                return
            return super().ftp_STOR(file, mode)

        def ftp_MLST(self, path):
            if "mlst-dot" in ARGS.fault:
                self.push("250-Listing:\r\n type=dir;modify=20200101000000; .\r\n")
                self.respond("250 End MLST.")
                return
            return super().ftp_MLST(path)

        def ftp_MLSD(self, path):
            for fault in ARGS.fault:
                if fault.startswith("mlsd-reply-"):
                    self.respond("%s MLSD refused." % fault[len("mlsd-reply-"):])
                    return
            if "hostile-names" in ARGS.fault:
                lines = "".join(l + "\r\n" for l in HOSTILE_MLSD)
                listing = self.run_as_current_user(self.fs.listdir, path)
                perms = self.authorizer.get_perms(self.username)
                data = lines.encode("utf8") + b"".join(
                    self.fs.format_mlsx(path, listing, perms, self._current_facts))
                self.push_dtp_data(data, cmd="MLSD")
                return path
            return super().ftp_MLSD(path)

        def ftp_LIST(self, path):
            if not os.path.isdir(path):
                return super().ftp_LIST(path)
            if "dos-list" in ARGS.fault:
                lines = []
                for name in sorted(os.listdir(path)):
                    full = os.path.join(path, name)
                    st = os.stat(full)
                    t = time.localtime(st.st_mtime)
                    stamp = time.strftime("%m-%d-%y  %I:%M%p", t)
                    size = "<DIR>         " if os.path.isdir(full) else "%14d" % st.st_size
                    lines.append("%s %s %s" % (stamp, size, name))
                self.push_dtp_data(("\r\n".join(lines) + "\r\n").encode("utf8"), cmd="LIST")
                return path
            if "hide-dot-files" in ARGS.fault and not self.list_all:
                names = [n for n in self.fs.listdir(path) if not n.startswith(".")]
                listing = list(self.run_as_current_user(self.fs.format_list, path, names))
                self.push_dtp_data(b"".join(listing), cmd="LIST")
                return path
            if "hostile-names" in ARGS.fault:
                listing = list(self.run_as_current_user(self.fs.format_list, path, self.fs.listdir(path)))
                data = b"".join(listing) + "".join(l + "\r\n" for l in HOSTILE_UNIX).encode("utf8")
                self.push_dtp_data(data, cmd="LIST")
                return path
            return super().ftp_LIST(path)

    if "foreign-port" in ARGS.fault:
        PeerHandler.active_dtp = ForeignActiveDTP
    if "foreign-pasv" in ARGS.fault:
        PeerHandler.masquerade_address = "203.0.113.9"
    return PeerHandler


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--fault", action="append", default=[])
    ARGS = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(ARGS.user, ARGS.password, ARGS.root, perm="elradfmwMT")
    if ARGS.tls:
        handler = handler_class(TLS_FTPHandler, TLS_DTPHandler)
        handler.certfile, handler.keyfile = ARGS.tls
        handler.tls_control_required = True
        handler.tls_data_required = True
    else:
        handler = handler_class(FTPHandler, DTPHandler)
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", 0), handler)
    with open(ARGS.ready + ".tmp", "w") as f:
        f.write(str(server.address[1]))
    os.rename(ARGS.ready + ".tmp", ARGS.ready)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    logging_off = __import__("logging")
    logging_off.disable(logging_off.CRITICAL)
    sys.exit(main())
