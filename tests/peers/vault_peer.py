#!/usr/bin/python3
"""Online-storage test peer on the Python standard library: serves a folder on 127.0.0.1 over HTTP
or HTTPS, speaks the storage protocol under its root folder and serves plain files under /static/,
logs every request as one JSON line, and misbehaves on request.

Usage: vault_peer.py --data DIR --ready FILE --log FILE [--faults FILE] [--tls CERT KEY]
                     [--user U --password P] [--version TEXT] [--root-folder PATH]
                     [--server-key KEY]

The chosen port is written to the ready file once the server listens. The faults file is read at
every request: one fault a line, "name" or "name=value".

Faults:
  no-version          the version page has no Version node (both query forms)
  old-version-only    only the old query form "?Version" gets a Version node
  no-cookie-check     protocol requests without the session cookie are served all the same
  list-status=N       listings answer with status N
  list-garbage        listings answer 200 with a body that is not XML
  unknown-class       listings add an element of class "Shortcut"
  hostile-names       listings add files whose names are "..", "a/b", "c\\d" and two holding NUL (a raw
                      byte and a character reference)
  compress=VALUE      content replies are zlib streams with the compression header set to VALUE
  bomb                content replies are a zlib stream that inflates to 11 MiB
  ignore-range        content and static replies send the whole content with status 200
  partial-upload      block uploads take only the first half of the block
  block-start=N       block uploads answer N as the block's start
  static-no-length    static replies carry neither Content-Length nor Content-Range
  soap-fault=TEXT     the web service answers every request with a fault of that text
  soap-truncated      the web service's replies end after half of their bytes
  soap-oversize       the web service's replies end in a comment of 9 MiB
  static-stall        static replies send half of the content, then nothing for 30 seconds
  session=N           the session of generation N is the only one valid (0 when absent): a change
                      makes every earlier cookie a forgotten session (403)
  status=N[,WHAT]     commands and content reads answer status N; with WHAT only the commands of
                      that name ("UploadFile"…) or content reads ("Body")
  drop=N              the first N protocol requests after the fault appeared lose their connection
                      without a reply
  rename-refused=K,…  the K-th Rename commands after the fault appeared fail (counted from 1)

Paths below /moved/ are redirected (307) to the same path below /.
"""

import argparse
import base64
import calendar
import email.parser
import email.utils
import html
import json
import os
import secrets
import shutil
import ssl
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.etree import ElementTree

ARGS = None
LOG_LOCK = threading.Lock()
FLAGS = {}  # real path -> Win32 attribute bits set by SetFlags
SESSION = "s" + secrets.token_hex(8)
DROPPED = [0]  # requests dropped since the fault "drop" appeared
RENAMES = [0]  # Rename commands since the fault "rename-refused" appeared

FILE_ATTRIBUTE_DIRECTORY = 0x10
FILE_ATTRIBUTE_ARCHIVE = 0x20


def faults():
    result = {}
    if ARGS.faults and os.path.exists(ARGS.faults):
        with open(ARGS.faults, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line:
                    name, _, value = line.partition("=")
                    result[name] = value
    return result


def gmt_text(seconds):
    return time.strftime("%Y.%m.%d %H:%M:%S", time.gmtime(seconds)) + " GMT+0"


def parse_gmt_text(text):
    stamp, _, offset = text.partition(" GMT")
    seconds = calendar.timegm(time.strptime(stamp, "%Y.%m.%d %H:%M:%S"))
    return seconds - int(offset or "0") * 3600


def page(body):
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Vault</title></head>'
            "<body>" + body + "</body></html>").encode("utf-8")


def div(cls, text):
    return '<div class="%s">%s</div>' % (cls, html.escape(str(text)))


def flags_of(real):
    default = FILE_ATTRIBUTE_DIRECTORY if os.path.isdir(real) else FILE_ATTRIBUTE_ARCHIVE
    return FLAGS.get(real, default)


def item_inner(name, real, cls=None):
    st = os.stat(real)
    cls = cls or ("Folder" if os.path.isdir(real) else "File")
    spans = ['<a title="%s">%s</a>' % (html.escape(name, quote=True), html.escape(name)),
             '<span class="CreateDate">%s</span>' % gmt_text(st.st_ctime),
             '<span class="UpdateDate">%s</span>' % gmt_text(st.st_mtime),
             '<span class="LastAccessDate">%s</span>' % gmt_text(st.st_atime),
             '<span class="Flags">%x</span>' % flags_of(real)]
    if cls == "File":
        spans.append('<span class="Size">%d</span>' % st.st_size)
    return cls, "".join(spans)


# ---- the web services ----

SOAP_PATH = "/Vaultora/JoviqBusinessFrontService/PelmoraSocialFrontService.svc"
SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP_SERVICE = "http://tempuri.org/"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
PASSWORD_TEXT = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText"
CONTRACTS = "http://schemas.datacontract.org/2004/07/"
ARRAYS = "http://schemas.microsoft.com/2003/10/Serialization/Arrays"
XSI = "http://www.w3.org/2001/XMLSchema-instance"

# The interface of each operation the peer knows, and the action of interfaces with one action.
SOAP_INTERFACES = {
    "IPelmoraSocialFrontService": "AddFriends GenerateNewPINCode CreateUser GetUserProfile GetCardSum UsePinCode "
                                  "GetPortalPassword",
    "IJoviqEmoticonService": "GetAllMappings GetAllEmoticonImageLinks",
    "IReadOnlyTaskTrackingService": "GetUserCreationTaskStatus",
    "IVaultoraFrontService": "GetUserServers SetUserServerInfo DeleteUserServer",
}
SOAP_FIXED_ACTIONS = {"IReadOnlyTaskTrackingService": "IReadOnlyTaskTrackingService/GetUserCreationTaskStatus"}

# What the operations answer, inside their response element, as the .NET serializer writes it.
SOAP_RESULTS = {
    "GenerateNewPINCode": "<GenerateNewPINCodeResult>9223372036854775807</GenerateNewPINCodeResult>",
    "GetCardSum": "<GetCardSumResult>12345678901234567.89</GetCardSumResult>",
    "CreateUser": '<CreateUserResult>false</CreateUserResult><userValidationDetails xmlns:a="%sSystem.Web.Security">'
                  "<a:MembershipCreateStatus>InvalidEmail</a:MembershipCreateStatus>"
                  "<a:MembershipCreateStatus>DuplicateUserName</a:MembershipCreateStatus></userValidationDetails>"
                  % CONTRACTS,
    "GetUserProfile":
        '<GetUserProfileResult xmlns:a="%sJoviqArtifactLibrary.Container.User" xmlns:i="%s">'
        "<a:Email>alice@example.org</a:Email><a:Friends>"
        "<a:ShortRelatedUserProfile><a:RelatedUserId>11</a:RelatedUserId>"
        "<a:RelatedUserSource>Facebook</a:RelatedUserSource><a:RelationshipId>12</a:RelationshipId>"
        "<a:Username>bob</a:Username></a:ShortRelatedUserProfile>"
        '<a:ShortRelatedUserProfile i:type="a:ShortFriendProfile"><a:RelatedUserId>21</a:RelatedUserId>'
        "<a:RelatedUserSource>VKontakte</a:RelatedUserSource><a:Username>carol</a:Username>"
        '<a:AssociatedTags xmlns:b="%s"><b:string>chess</b:string><b:string>r&amp;d</b:string></a:AssociatedTags>'
        "<a:KnownUserId>9007199254740993</a:KnownUserId>"
        '<a:LastEmoticonMessage xmlns:b="%sJoviqArtifactLibrary.Container.Message">'
        "<b:EmoticonFolder>smileys</b:EmoticonFolder><b:MessageText>see you</b:MessageText>"
        "<b:MessageUTC>2026-12-18T10:15:30.123Z</b:MessageUTC></a:LastEmoticonMessage>"
        "</a:ShortRelatedUserProfile></a:Friends>"
        '<a:MobilePhones xmlns:b="%s"><b:long>491701234567</b:long></a:MobilePhones>'
        '<a:PIN>4711</a:PIN><a:RefreshedUTC>2026-12-18T10:00:00Z</a:RefreshedUTC><a:Username i:nil="true"/>'
        "</GetUserProfileResult>" % (CONTRACTS, XSI, ARRAYS, CONTRACTS, ARRAYS),
    "UsePinCode":
        '<UsePinCodeResult xmlns:a="%sPondixOperationsService" xmlns:i="%s" i:type="a:UsedPinCode">'
        "<a:Amount>10.50</a:Amount><a:CodeKey>K-1</a:CodeKey><a:Currency>EUR</a:Currency>"
        "<a:UseUTC>2026-12-18T09:00:00Z</a:UseUTC><a:UsedByUserId>77</a:UsedByUserId></UsePinCodeResult>"
        % (CONTRACTS, XSI),
    "GetAllMappings":
        '<GetAllMappingsResult xmlns:a="%sJoviqEmoticonService.Container.Emoticon.Map"><a:Folders><a:EmoticonFolder>'
        "<a:Emoticons><a:EmoticonItem><a:Ext>png</a:Ext><a:Name>smile</a:Name></a:EmoticonItem>"
        "<a:EmoticonItem><a:Ext>gif</a:Ext><a:Name>wink</a:Name></a:EmoticonItem></a:Emoticons>"
        "<a:Name>smileys</a:Name></a:EmoticonFolder></a:Folders></GetAllMappingsResult>" % CONTRACTS,
    "GetAllEmoticonImageLinks":
        '<GetAllEmoticonImageLinksResult xmlns:a="%sJoviqBusinessFrontService"><a:EmoticonLink>'
        "<a:Folder>smileys</a:Folder><a:Link>https://cdn.example/smile.png</a:Link><a:Name>smile</a:Name>"
        "</a:EmoticonLink></GetAllEmoticonImageLinksResult>" % CONTRACTS,
    "GetUserCreationTaskStatus":
        '<GetUserCreationTaskStatusResult xmlns:a="%sJoviqBusinessFrontService.Containers.Task">'
        '<a:Details xmlns:b="%sSystem.Web.Security"><b:MembershipCreateStatus>Success</b:MembershipCreateStatus>'
        '</a:Details><a:TaskStatus xmlns:b="%sTaskTrackingService.Container.TaskProgress">Succeed</a:TaskStatus>'
        "</GetUserCreationTaskStatusResult>" % (CONTRACTS, CONTRACTS, CONTRACTS),
    "GetUserServers":
        '<GetUserServersResult xmlns:a="%sVaultoraManagementService.Container" xmlns:i="%s">'
        '<a:ServerInfo i:type="a:OwnServerInfo"><a:Aliases>'
        '<a:ServerAliasInfo i:type="a:ValidatedServerAliasInfo"><a:Ip>127.0.0.1</a:Ip><a:Port>8443</a:Port>'
        "<a:Protocol>https</a:Protocol><a:UseSsl>true</a:UseSsl><a:Accessible>false</a:Accessible>"
        "<a:InternetIp>203.0.113.7</a:InternetIp></a:ServerAliasInfo></a:Aliases>"
        "<a:Key>417cbc1d-9dd7-482a-a9b3-680c0ef9b914</a:Key><a:Name>home</a:Name>"
        '<a:SharedWithUserIds xmlns:b="%s"><b:long>5</b:long></a:SharedWithUserIds></a:ServerInfo>'
        '<a:ServerInfo i:type="a:SharedServerInfo"><a:Name>office</a:Name><a:SharedByUserId>6</a:SharedByUserId>'
        "</a:ServerInfo></GetUserServersResult>" % (CONTRACTS, XSI, ARRAYS),
}


def soap_envelope(body):
    return ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="%s"><s:Body>%s</s:Body></s:Envelope>'
            % (SOAP_ENV, body)).encode("utf-8")


def soap_fault(text):
    return soap_envelope('<s:Fault><faultcode>s:Client</faultcode><faultstring xml:lang="en-US">%s</faultstring>'
                         "</s:Fault>" % html.escape(text))


def soap_reply(action, body):
    """The reply to a request of the web services: (status, envelope)."""
    try:
        root = ElementTree.fromstring(body)
    except ElementTree.ParseError:
        return 400, soap_fault("The request is no XML document")
    call = root.find("{%s}Body/*" % SOAP_ENV)
    operation = call.tag.rpartition("}")[2] if call is not None else ""
    interface = next((i for i, ops in SOAP_INTERFACES.items() if operation in ops.split()), None)
    expected = SOAP_FIXED_ACTIONS.get(interface, "%s/%s" % (interface, operation))
    if interface is None or action != '"%s%s"' % (SOAP_SERVICE, expected):
        return 500, soap_fault("The message with Action '%s' cannot be processed at the receiver" % action)
    token = root.find("{%s}Header/{%s}Security/{%s}UsernameToken" % (SOAP_ENV, WSSE, WSSE))
    user = token.find("{%s}Username" % WSSE) if token is not None else None
    password = token.find("{%s}Password" % WSSE) if token is not None else None
    login, secret, portal = ARGS.soap_login or (None, None, None)
    if user is None or password is None or password.get("Type") != PASSWORD_TEXT or user.text != login:
        return 500, soap_fault("An error occurred when verifying security for the message.")
    if operation == "GetPortalPassword":
        asked = call.findtext("{%s}username" % SOAP_SERVICE)
        result = portal if password.text == secret and asked == login else ""
        inner = "<GetPortalPasswordResult>%s</GetPortalPasswordResult>" % html.escape(result)
    else:
        inner = SOAP_RESULTS.get(operation, "")
    return 200, soap_envelope('<%sResponse xmlns="%s">%s</%sResponse>' % (operation, SOAP_SERVICE, inner, operation))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A reply's head and body are two writes: with Nagle's algorithm the body would wait for the
    # client's delayed acknowledgement of the head, about 40 ms a request.
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        pass

    # ---- plumbing ----

    def log_request_line(self, status, fields=None):
        entry = {"method": self.command, "path": self.raw_path, "query": self.query, "status": status,
                 "port": self.client_address[1],
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        if fields is not None:
            entry["fields"] = fields
        with LOG_LOCK, open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def reply(self, status, body=b"", headers=None, fields=None, content_type="application/xhtml+xml; charset=utf-8",
              length=True):
        self.log_request_line(status, fields)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def split(self):
        self.raw_path, _, self.query = self.path.partition("?")
        self.fault = faults()
        if "drop" not in self.fault:
            DROPPED[0] = 0
        if "rename-refused" not in self.fault:
            RENAMES[0] = 0

    def session(self):
        return SESSION + self.fault.get("session", "0")

    def dropped(self):
        """Whether this request's connection is closed without a reply (the fault "drop")."""
        with LOG_LOCK:
            if "drop" not in self.fault or DROPPED[0] >= int(self.fault["drop"]):
                return False
            DROPPED[0] += 1
        self.log_request_line(0)
        self.close_connection = True
        self.connection.shutdown(2)
        return True

    def failed_by_status(self, what, fields=None):
        """Whether the fault "status" answered this request, a command or "Body"."""
        status, _, only = self.fault.get("status", "").partition(",")
        if not status or only not in ("", what):
            return False
        self.reply(int(status), page(div("Message", "failed on purpose")), fields=fields)
        return True

    def authorized(self):
        if not ARGS.user:
            return True
        expected = "Basic " + base64.b64encode(("%s:%s" % (ARGS.user, ARGS.password)).encode()).decode()
        if self.headers.get("Authorization") == expected:
            return True
        self.reply(401, b"", {"WWW-Authenticate": 'Basic realm="vault"'})
        return False

    def has_session(self):
        if "no-cookie-check" in self.fault:
            return True
        for part in (self.headers.get("Cookie") or "").split(";"):
            if part.strip() == "VaultSession=" + self.session():
                return True
        self.reply(403, page(div("Message", "no session")))
        return False

    def real_path(self):
        """The data folder's path of the request path below the root folder, or None."""
        rel = urllib.parse.unquote(self.raw_path[len(ARGS.root_folder):])
        parts = [p for p in rel.split("/") if p]
        if any(p in (".", "..") or "\\" in p or "\0" in p for p in parts):
            return None
        return os.path.join(ARGS.data, *parts)

    # ---- methods ----

    def do_OPTIONS(self):
        self.split()
        self.reply(200, b"", {"Allow": "GET, POST, OPTIONS"})

    def do_GET(self):
        self.split()
        if self.raw_path.startswith("/moved/"):
            self.reply(307, b"", {"Location": self.path[len("/moved"):]})
        elif self.raw_path.startswith("/static/"):
            self.get_static()
        elif not self.authorized():
            return
        elif self.raw_path == "/vaultiq/":
            self.get_version()
        elif self.raw_path == ARGS.root_folder or self.raw_path.startswith(ARGS.root_folder + "/"):
            if self.has_session() and not self.dropped():
                self.get_protocol()
        else:
            self.reply(404, page(div("Message", "unknown path")))

    def do_POST(self):
        self.split()
        body = self.read_body()
        if self.raw_path.startswith("/moved/"):
            self.reply(307, b"", {"Location": self.path[len("/moved"):]})
        elif self.raw_path.startswith("/static/"):
            self.reply(200, b"ok", fields={"body": base64.b64encode(body).decode()}, content_type="text/plain")
        elif self.raw_path == SOAP_PATH:
            self.post_soap(body)
        elif not self.authorized() or not self.has_session() or self.dropped():
            return
        else:
            self.post_command(body)

    def post_soap(self, body):
        if "soap-fault" in self.fault:
            status, reply = 500, soap_fault(self.fault["soap-fault"])
        else:
            status, reply = soap_reply(self.headers.get("SOAPAction"), body)
        if "soap-truncated" in self.fault:
            reply = reply[:len(reply) // 2]
        if "soap-oversize" in self.fault:
            reply += b"<!--" + b" " * (9 << 20) + b"-->"
        self.reply(status, reply, fields={"body": body.decode("utf-8", "replace")},
                   content_type="text/xml; charset=utf-8")

    # ---- static files ----

    def get_static(self):
        name = urllib.parse.unquote(self.raw_path[len("/static/"):])
        real = os.path.join(ARGS.data, "static", name)
        if "/" in name or name in (".", "..") or not os.path.isfile(real):
            return self.reply(404, b"", content_type="text/plain")
        st = os.stat(real)
        headers = {"Last-Modified": email.utils.formatdate(st.st_mtime, usegmt=True)}
        since = self.headers.get("If-Modified-Since")
        if since and int(st.st_mtime) <= email.utils.parsedate_to_datetime(since).timestamp():
            return self.reply(304, b"", headers, content_type="text/plain", length=True)
        with open(real, "rb") as f:
            data = f.read()
        if "static-stall" in self.fault:
            self.log_request_line(200)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            time.sleep(30)
            return
        self.send_content(data, headers, "static-no-length" not in self.fault, "application/octet-stream")

    def send_content(self, data, headers, length, content_type):
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and "ignore-range" not in self.fault:
            first, _, last = rng[len("bytes="):].partition("-")
            first, last = int(first), min(int(last), len(data) - 1)
            if first >= len(data):
                return self.reply(416, b"", {"Content-Range": "bytes */%d" % len(data)}, content_type="text/plain")
            if length:
                headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, len(data))
            return self.reply(206, data[first:last + 1], headers, content_type=content_type, length=length)
        self.reply(200, data, headers, content_type=content_type, length=length)

    # ---- the protocol ----

    def get_version(self):
        fault = self.fault
        show = "no-version" not in fault and ("old-version-only" not in fault or self.query == "Version")
        body = div("Version", ARGS.version) if show else div("Message", "no version here")
        if ARGS.root_folder != "/vaultora":
            body += div("RootFolder", ARGS.root_folder)
        if ARGS.server_key:
            body += div("ServerKey", ARGS.server_key)
        self.reply(200, page(body), {"Set-Cookie": "VaultSession=%s; Path=/" % self.session()})

    def get_protocol(self):
        real = self.real_path()
        if real is None:
            return self.reply(400, page(div("Message", "bad path")))
        if self.query == "List=true":
            return self.get_list(real)
        if not os.path.exists(real):
            return self.reply(404, page(div("Message", "not found")))
        if self.query == "Properties=true":
            cls, inner = item_inner(os.path.basename(real), real)
            return self.reply(200, page('<div class="Item"><div class="%s">%s</div></div>' % (cls, inner)))
        if self.query == "Body=true" and os.path.isfile(real):
            if not self.failed_by_status("Body"):
                self.get_body(real)
            return
        self.reply(400, page(div("Message", "unknown query")))

    def get_list(self, real):
        fault = self.fault
        if "list-status" in fault:
            return self.reply(int(fault["list-status"]), page(div("Message", "listing failed")))
        if "list-garbage" in fault:
            return self.reply(200, b"<html><body><ul class=", content_type="text/html")
        if not os.path.isdir(real):
            return self.reply(404, page(div("Message", "not found")))
        items = []
        for name in sorted(os.listdir(real)):
            cls, inner = item_inner(name, os.path.join(real, name))
            items.append('<li class="%s">%s</li>' % (cls, inner))
        if "unknown-class" in fault:
            items.append('<li class="Shortcut"><a title="link">link</a></li>')
        if "hostile-names" in fault:
            for name in ("..", "a/b", "c\\d", "top.bin\0.raw", "NULREF"):
                _, inner = item_inner(name, real, "File")
                items.append('<li class="File">%s</li>' % inner.replace("NULREF", "top.bin&#x00;.ref"))
        self.reply(200, page('<ul class="Items">%s</ul>' % "".join(items)))

    def get_body(self, real):
        rng = self.headers.get("Range", "")
        fault = self.fault
        status, headers = 200, {}
        # Only the range is read: a big file is fetched a block at a time.
        with open(real, "rb") as f:
            if rng.startswith("bytes=") and "ignore-range" not in fault:
                size = os.fstat(f.fileno()).st_size
                first, _, last = rng[len("bytes="):].partition("-")
                first, last = int(first), min(int(last), size - 1)
                headers["Content-Range"] = "bytes %d-%d/%d" % (first, max(last, first), size)
                f.seek(first)
                data, status = f.read(max(last + 1 - first, 0)), 206
            else:
                data = f.read()
        if "bomb" in fault:
            headers["Vaultora-ContentCompression"] = "GZip"
            data = zlib.compress(b"\0" * (11 * 1024 * 1024), 9)
        elif "compress" in fault:
            headers["Vaultora-ContentCompression"] = fault["compress"]
            data = zlib.compress(data)
        self.reply(status, data, headers, content_type="application/octet-stream")

    def post_command(self, body):
        fields, block = self.parse_fields(body)
        if self.failed_by_status(fields.get("Command"), {"Command": fields.get("Command")}):
            return
        real = self.real_path()
        code, extra = "Vaultiq.Failed", ""
        try:
            code, extra = self.run_command(fields, block, real)
        except OSError as e:
            extra = div("Message", str(e))
        logged = dict(fields)
        if block is not None:
            logged["AttachedBlock"] = base64.b64encode(block).decode()
        self.reply(200, page(div("Code", code) + extra), fields=logged)

    def parse_fields(self, body):
        ctype = self.headers.get("Content-Type", "")
        if ctype.startswith("multipart/form-data"):
            # compat32 keeps the part headers as they were sent.
            message = email.parser.BytesParser().parsebytes(
                b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
            fields, block = {}, None
            self.parts = []
            for part in message.get_payload():
                name = part.get_param("name", header="content-disposition")
                self.parts.append({k.lower(): str(v) for k, v in part.items()})
                if name == "AttachedBlock":
                    block = part.get_payload(decode=True)
                    self.raw_block = part.get_payload(decode=False)
                else:
                    fields[name] = part.get_payload(decode=True).decode(part.get_content_charset() or "utf-8")
            fields["_parts"] = json.dumps(self.parts)
            if block is not None:
                fields["_raw_block"] = self.raw_block
            return fields, block
        return {k: v[0] for k, v in urllib.parse.parse_qs(body.decode(), keep_blank_values=True).items()}, None

    def run_command(self, fields, block, real):
        command = fields.get("Command")
        if real is None:
            return "Vaultiq.BadPath", ""
        if command == "UploadFile":
            pos, size = int(fields["BlockPos"]), int(fields["BlockSize"])
            if fields.get("Rewrite") == "Always":
                open(real, "wb").close()
                return "Vaultiq.BlockUploadedFully", div("BlockStart", pos) + div("BlockSize", 0)
            if not os.path.isfile(real) or block is None or len(block) != size:
                return "Vaultiq.Failed", ""
            taken = block[:len(block) // 2] if "partial-upload" in self.fault and len(block) > 1 else block
            with open(real, "r+b") as f:
                f.seek(pos)
                f.write(taken)
            code = "Vaultiq.BlockUploadedFully" if len(taken) == size else "Vaultiq.BlockUploadedPartially"
            return code, div("BlockStart", self.fault.get("block-start", pos)) + div("BlockSize", len(taken))
        if command == "CreateFolder":
            os.mkdir(real)
            return "Vaultiq.FolderCreated", ""
        if command == "DeleteFolder":
            shutil.rmtree(real)
            return "Vaultiq.FolderDeleted", ""
        if command == "DeleteFile":
            os.remove(real)
            FLAGS.pop(real, None)
            return "Vaultiq.FileDeleted", ""
        if command == "Rename":
            new_name = fields["NewName"]
            if "rename-refused" in self.fault:
                with LOG_LOCK:
                    RENAMES[0] += 1
                    refused = str(RENAMES[0]) in self.fault["rename-refused"].split(",")
                if refused:
                    return "Vaultiq.Failed", ""
            if "/" in new_name or new_name in ("", ".", ".."):
                return "Vaultiq.BadPath", ""
            # As the service: a rename never replaces what has the new name.
            target = os.path.join(os.path.dirname(real), new_name)
            if os.path.lexists(target):
                return "Vaultiq.Failed", ""
            os.rename(real, target)
            return "Vaultiq.Renamed", ""
        if command == "SetFlags":
            if not os.path.exists(real):
                return "Vaultiq.Failed", ""
            flags = (flags_of(real) | int(fields["FlagsToSet"])) & ~int(fields["FlagsToClear"])
            FLAGS[real] = flags
            return "Vaultiq.FlagsUpdated", div("Flags", flags)
        if command == "SetUpdateDate":
            seconds = parse_gmt_text(fields["UpdateDate"])
            os.utime(real, (seconds, seconds))
            return "Vaultiq.UpdateDateSet", ""
        if command == "SetSize":
            size = int(fields["Size"])
            os.truncate(real, size)
            return "Vaultiq.SizeSet", div("Size", size)
        return "Vaultiq.UnknownCommand", ""


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--version", default="1.0.0")
    parser.add_argument("--root-folder", default="/vaultora")
    parser.add_argument("--server-key")
    parser.add_argument("--soap-login", nargs=3)
    ARGS = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if ARGS.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls[0], ARGS.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(ARGS.ready + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(ARGS.ready + ".tmp", ARGS.ready)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
