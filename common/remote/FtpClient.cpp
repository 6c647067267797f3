/*
 * Drives an FTP server over one control connection: commands go out through Send, and ReadReply
 * gathers the answer line by line before the next command. Connect must come first, as it logs in
 * and learns the features that later choose between commands. Listings and transfers share
 * OpenData, which sets up a second connection, and CloseData, which drops it and collects the
 * final reply still due. The control conversation has to stay in step, one reply taken for each
 * one owed; where that can't be kept after a failure, the control connection is closed and the
 * caller has to connect again.
 */
#include "common/remote/FtpClient.h"

#include <QRegularExpression>
#include <algorithm>
#include <openssl/ssl.h>

#include "common/Format.h"
#include "common/TextCodec.h"

namespace {

// Bounds what ReadLine gathers while no LF has come. The test runs before each read of up to 4096
// bytes, so the buffer may pass the limit by one read.
constexpr qsizetype kMaxLineLength = 64 * 1024;

// The verb alone, for messages and the trace: "pass secret" gives "PASS", so arguments stay out of
// error texts.
QString CommandName(const QString& command) { return command.section(QLatin1Char(' '), 0, 0).toUpper(); }

// A line break would end the command and start one of the sender's choosing.
void CheckCommandText(const QString& command) {
  if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')) || command.contains(QChar(0)))
    throw EInvalidArgument(Format(QStringLiteral("The FTP command %s is refused: its argument holds CR, LF or NUL"),
                                  {CommandName(command)}));
}

// Once decoded, the text no longer shows which encoding it came in, so the flag travels with it
// until the listing code can hand the name to Remember.
struct TDataLine {
  QString Text;
  bool Foreign;  // not UTF-8: read as Windows-1252
};

// Empty lines are dropped, which also takes care of the empty piece after the last LF:
// "a\r\n\r\nb\r\n" gives "a" and "b".
std::vector<TDataLine> DataLines(const QByteArray& data) {
  std::vector<TDataLine> lines;
  for (QByteArray line : data.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (!line.isEmpty()) lines.push_back({DecodeAnsiText(line), !IsValidUtf8(line)});
  }
  return lines;
}

// Lets a unique_ptr hold the session, so that it is released also when the TLS handshake throws.
struct TSessionFree {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};

}  // namespace

// Only a line beginning with a digit loses its first four characters: "211-Features" gives
// "Features". The indented lines inside a longer reply are just trimmed.
QString TFtpReply::Text() const {
  QStringList texts;
  for (const QString& line : Lines) texts << (line.size() >= 4 && line[0].isDigit() ? line.mid(4) : line.trimmed());
  return texts.join(QLatin1Char('\n'));
}

TFtpClient::TFtpClient(TFtpClientSettings settings) : FSettings(std::move(settings)) {}

TFtpClient::~TFtpClient() {
  // The trace's receiver may be gone already when its owner ends.
  OnTrace = nullptr;
  Disconnect();
}

bool TFtpClient::Connected() const { return FControl.IsOpen(); }

// The stored names are upper-case already, so only the question is converted. A REST feature is
// stored whole: "REST STREAM" is found, "REST" alone is not.
bool TFtpClient::HasFeature(const QString& feature) const { return FFeatures.count(feature.toUpper()) > 0; }

// ---- TFtpForeignNames ----

void TFtpForeignNames::Remember(const QString& name) {
  QByteArray bytes = EncodeCp1252(name);
  // A plain ASCII name has the same bytes in both encodings and needs no entry. "é" does: it is E9
  // in Windows-1252 but C3 A9 in UTF-8.
  if (bytes == name.toUtf8()) return;
  std::lock_guard lock(FLock);
  FBytes.insert(name, std::move(bytes));
}

// Listings give single names while commands hold whole paths, so each part between slashes is
// looked up by itself: "RETR /dir/é" is taken as "RETR ", "dir" and "é". Parts not in the table go
// out as UTF-8.
QByteArray TFtpForeignNames::Encode(const QString& command) const {
  std::lock_guard lock(FLock);
  if (FBytes.isEmpty()) return command.toUtf8();
  QByteArray result;
  const QStringList segments = command.split(QLatin1Char('/'));
  for (qsizetype i = 0; i < segments.size(); ++i) {
    if (i > 0) result += '/';
    result += EncodeSegment(segments[i]);
  }
  return result;
}

// Tries the whole segment, then what follows each space from left to right, so the longest known
// name wins: "RNTO a b" is tried as "RNTO a b", "a b" and "b". Encode holds FLock during the call;
// taking the lock here again would deadlock.
QByteArray TFtpForeignNames::EncodeSegment(const QString& segment) const {
  if (const auto found = FBytes.constFind(segment); found != FBytes.cend()) return *found;
  // The verb and other words may come before a name: "RNTO name", "MFMT time name".
  for (qsizetype space = segment.indexOf(QLatin1Char(' ')); space >= 0;
       space = segment.indexOf(QLatin1Char(' '), space + 1))
    if (const auto found = FBytes.constFind(segment.mid(space + 1)); found != FBytes.cend())
      return segment.left(space + 1).toUtf8() + *found;
  return segment.toUtf8();
}

// ---- TFtpClient ----

void TFtpClient::Trace(const QString& line) const {
  if (OnTrace) OnTrace(line);
}

// Writes the command without waiting for an answer. Except for the QUIT in Disconnect, a ReadReply
// has to follow, or the next command would get this one's reply.
void TFtpClient::Send(const QString& command) {
  CheckCommandText(command);
  if (!Connected()) throw ENetError(Format(QStringLiteral("Not connected to the FTP server %s"), {FSettings.Host}));
  Trace(QStringLiteral("> ") + (CommandName(command) == QLatin1String("PASS") ? QStringLiteral("PASS ***") : command));
  FControl.Write(FSettings.ForeignNames->Encode(command) + "\r\n", FSettings.ReadTimeoutMs);
}

// One read may bring several lines or part of one. With "220 a\r\n331" in input, line becomes "220
// a" and "331" stays for a later call to complete.
bool TakeFtpLine(QByteArray& input, QByteArray& line) {
  const qsizetype end = input.indexOf('\n');
  if (end < 0) return false;
  line = input.left(end);
  input.remove(0, end + 1);
  if (line.endsWith('\r')) line.chop(1);
  return true;
}

bool TFtpReplyReader::Add(const QString& line) {
  static const QRegularExpression first(QStringLiteral("^(\\d{3})([ -]|$)"));
  // Counts decoded characters, without line ends, over the whole reply. The count grows before the
  // check, so a line that passes the limit is never stored.
  FBytes += line.size();
  if (FBytes > kMaxFtpReplyBytes)
    throw ENetError(Format(QStringLiteral("The FTP server %s sent a reply too long"), {FHost}));
  if (FReply.Lines.isEmpty()) {
    // Three digits must be followed by a space, a hyphen or the end of the line, so "2200 x" is no
    // reply.
    const QRegularExpressionMatch match = first.match(line);
    if (!match.hasMatch())
      throw ENetError(Format(QStringLiteral("The FTP server %s sent no valid reply: %s"), {FHost, line}));
    FReply.Code = match.captured(1).toInt();
    FReply.Lines << line;
    if (match.captured(2) != QLatin1String("-")) return true;
    // After "211-Features" only a line beginning "211 " ends the reply; "211-more" or "212 x" in
    // between is ordinary content.
    FLast = match.captured(1) + QLatin1Char(' ');
    return false;
  }
  FReply.Lines << line;
  return line.startsWith(FLast);
}

QByteArray TFtpClient::ReadLine() {
  for (;;) {
    QByteArray line;
    // Lines left over from an earlier read are used up first, so the socket is read only when no
    // whole line is waiting.
    if (TakeFtpLine(FInput, line)) return line;
    if (FInput.size() > kMaxLineLength)
      throw ENetError(Format(QStringLiteral("The FTP server %s sent a reply line too long"), {FSettings.Host}));
    char buffer[4096];
    const size_t n = FControl.Read(buffer, sizeof buffer, FSettings.ReadTimeoutMs);
    if (n == 0) {
      // A read of 0 bytes means the server ended the stream. Closing here makes Connected() tell
      // the truth to the caller that catches the error.
      FControl.Close();
      throw ENetError(Format(QStringLiteral("The FTP server %s closed the connection"), {FSettings.Host}));
    }
    FInput.append(buffer, qsizetype(n));
  }
}

TFtpReply TFtpClient::ReadReply() {
  TFtpReplyReader reader(FSettings.Host);
  for (;;) {
    const QString line = DecodeAnsiText(ReadLine());
    Trace(QStringLiteral("< ") + line);
    try {
      if (reader.Add(line)) {
        // Set only when a reply is complete, so QuietMs measures from the last whole answer and
        // not from a stray line.
        FLastReply = std::chrono::steady_clock::now();
        return reader.Reply();
      }
    } catch (const ENetError&) {
      // What follows is no reply this client can take: the conversation is out of step.
      FControl.Close();
      throw;
    }
  }
}

int ExtendedPassivePort(const TFtpReply& reply) {
  // The back-references demand the same delimiter in all four places: "(|||50000|)" and
  // "(!!!50000!)" both give 50000.
  static const QRegularExpression rx(QStringLiteral("\\((.)\\1\\1(\\d{1,5})\\1\\)"));
  const QRegularExpressionMatch m = rx.match(reply.Text());
  const int port = m.captured(2).toInt();
  return reply.Code == 229 && m.hasMatch() && port >= 1 && port <= 65535 ? port : 0;
}

// The last two numbers are the port's high and low byte: "(192,168,1,2,195,80)" gives 195 * 256 +
// 80 = 50000. The pattern doesn't need the parentheses. Two zeros give 0, which callers take as no
// port.
int PassivePort(const TFtpReply& reply) {
  static const QRegularExpression rx(QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
  const QRegularExpressionMatch m = rx.match(reply.Text());
  const int high = m.captured(5).toInt(), low = m.captured(6).toInt();
  if (reply.Code != 227 || !m.hasMatch() || high > 255 || low > 255) return 0;
  return high * 256 + low;
}

// The text must be one number and nothing else: "213 1048576" gives 1048576, while added words
// make the conversion fail and give -1.
int64_t ReplySize(const TFtpReply& reply) {
  bool ok = false;
  const int64_t size = reply.Text().trimmed().toLongLong(&ok);
  return reply.Class() == 2 && ok && size >= 0 ? size : -1;
}

// For the line " MLST type*;size*;UNIX.mode;" the name stored is "MLST" and the facts are "type",
// "size" and "unix.mode". A reply of one line has nothing between its frame and gives no features.
TFtpFeatures ReadFtpFeatures(const TFtpReply& reply) {
  TFtpFeatures features;
  if (reply.Class() != 2) return features;
  // The first and last lines frame the list; a feature per line between them.
  for (qsizetype i = 1; i + 1 < reply.Lines.size(); ++i) {
    const QString feature = reply.Lines[i].trimmed();
    const QString name = feature.section(QLatin1Char(' '), 0, 0).toUpper();
    if (name == QLatin1String("MLST"))
      features.MlstFacts = feature.section(QLatin1Char(' '), 1).toLower().remove(QLatin1Char('*')).split(
          QLatin1Char(';'), Qt::SkipEmptyParts);
    features.Names.insert(name == QLatin1String("REST") ? feature.toUpper() : name);
  }
  return features;
}

// A text beginning "the " is quoted as it is; anything else is cut down to its verb, so paths and
// other arguments don't reach the message.
void TFtpClient::RaiseReply(const TFtpReply& reply, const QString& command) const {
  const QString what = command.startsWith(QLatin1String("the ")) ? command : CommandName(command);
  throw EFtpReplyError(reply.Code, Format(QStringLiteral("The FTP server %s refused %s: %d %s"),
                                          {FSettings.Host, what, reply.Code, reply.Text()}));
}

TFtpReply TFtpClient::SendCommand(const QString& command) {
  Send(command);
  return ReadReply();
}

// The reply has been read to its end before its class is judged, so after a refusal the connection
// is still in step and can take another command.
TFtpReply TFtpClient::Command(const QString& command, int expectedClass) {
  const TFtpReply reply = SendCommand(command);
  if (reply.Class() != expectedClass) RaiseReply(reply, command);
  return reply;
}

void TFtpClient::Connect() {
  Disconnect();
  // Bytes left from an earlier connection would otherwise be read as the new server's greeting.
  FInput.clear();
  FFeatures.clear();
  FExtendedRefused = false;
  FControl.Connect(FSettings.Host, FSettings.Port, FSettings.ConnectTimeoutMs);
  try {
    TFtpReply greeting = ReadReply();
    while (greeting.Code == 120) greeting = ReadReply();
    if (greeting.Class() != 2) RaiseReply(greeting, QStringLiteral("the connection"));
    // The switch to TLS comes before Login, so that the user name and password travel encrypted.
    if (FSettings.UseTLS) {
      Command(QStringLiteral("AUTH TLS"));
      if (!FTls) FTls = std::make_unique<TTlsContext>();
      FControl.StartTls(*FTls, {FSettings.Host, FSettings.PinnedSha256}, nullptr, FSettings.ConnectTimeoutMs);
    }
    Login();
    if (FSettings.UseTLS) {
      // The protocol wants PBSZ before PROT. "PROT P" is what makes the server expect TLS on the
      // data connections, which OpenData then starts.
      Command(QStringLiteral("PBSZ 0"));
      Command(QStringLiteral("PROT P"));
    }
    ReadFeatures();
    // In binary type bytes arrive unchanged, so file contents survive and the offsets given to
    // REST match positions in the file.
    Command(QStringLiteral("TYPE I"));
  } catch (...) {
    // A failure at any step closes the connection; otherwise Connected() would report one that is
    // only half set up.
    FControl.Close();
    throw;
  }
}

// SendCommand is used since 331, the request for a password, is no refusal. A server that accepts
// USER with a 2xx reply is never sent the password.
void TFtpClient::Login() {
  TFtpReply reply = SendCommand(QStringLiteral("USER ") + FSettings.UserName);
  if (reply.Code == 331) reply = SendCommand(QStringLiteral("PASS ") + FSettings.Password);
  if (reply.Class() != 2) RaiseReply(reply, QStringLiteral("the login"));
}

void TFtpClient::ReadFeatures() {
  // A server that refuses FEAT just ends up with no features: MLST, MLSD and resuming are then
  // off, and Connect goes on.
  TFtpFeatures features = ReadFtpFeatures(SendCommand(QStringLiteral("FEAT")));
  FFeatures = std::move(features.Names);
  // The one feature name stands for both commands. They are kept as two flags because ListItems
  // can give up MLSD alone.
  FUseMlst = FUseMlsd = HasFeature(QStringLiteral("MLST"));
  if (HasFeature(QStringLiteral("UTF8"))) SendCommand(QStringLiteral("OPTS UTF8 ON"));
  if (FUseMlst) {
    // Ask for the facts the listings use, among those the server offers.
    QStringList wanted;
    // With "type", "size", "modify" and "perm" on offer, the command becomes "OPTS MLST
    // type;size;modify;". Its reply isn't checked, so a refusal doesn't stop Connect.
    for (const char* fact : {"type", "size", "modify", "win32.ea"})
      if (features.MlstFacts.contains(QLatin1String(fact))) wanted << QLatin1String(fact);
    if (!wanted.isEmpty()) SendCommand(QStringLiteral("OPTS MLST ") + wanted.join(QLatin1Char(';')) + QLatin1Char(';'));
  }
}

void TFtpClient::Disconnect() {
  // Closing the data connection first and clearing both flags ends any running transfer, so a
  // later EndRead or EndWrite does nothing.
  FData.reset();
  FReadStarted = FWriteStarted = false;
  if (!FControl.IsOpen()) return;
  try {
    Send(QStringLiteral("QUIT"));
  } catch (const Exception&) {
    // The connection is going anyway.
  }
  FControl.Close();
}

// The reply also sets QuietMs back, as every complete reply does.
void TFtpClient::Noop() { Command(QStringLiteral("NOOP")); }

int64_t TFtpClient::QuietMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FLastReply).count();
}

void TFtpClient::ChangeDir(const QString& path) { Command(QStringLiteral("CWD ") + path); }

void TFtpClient::MakeDir(const QString& path) { Command(QStringLiteral("MKD ") + path); }

void TFtpClient::RemoveDir(const QString& path) { Command(QStringLiteral("RMD ") + path); }

void TFtpClient::Delete(const QString& path) { Command(QStringLiteral("DELE ") + path); }

void TFtpClient::Rename(const QString& from, const QString& to) {
  // 3xx here means the server waits for the second half. RNTO must be the very next command, and
  // it isn't sent when RNFR is refused.
  Command(QStringLiteral("RNFR ") + from, 3);
  Command(QStringLiteral("RNTO ") + to);
}

int64_t TFtpClient::Size(const QString& path) {
  const QString command = QStringLiteral("SIZE ") + path;
  const TFtpReply reply = Command(command);
  const int64_t size = ReplySize(reply);
  // A positive reply without a usable number raises too, so the caller never sees -1.
  if (size < 0) RaiseReply(reply, command);
  return size;
}

DateTime TFtpClient::ModifiedTimeGMT(const QString& path) {
  return ParseFtpTime(Command(QStringLiteral("MDTM ") + path).Text());
}

void TFtpClient::SetModifiedTimeGMT(const QString& path, DateTime gmt) {
  const QString verb = HasFeature(QStringLiteral("MFMT")) ? QStringLiteral("MFMT ") : QStringLiteral("MDTM ");
  Command(verb + FormatFtpTime(gmt) + QLatin1Char(' ') + path);
}

TNetAddress TFtpClient::EnterPassive() {
  // The data connection always goes to the control connection's peer: an address in the reply
  // could point anywhere (FTP bounce).
  TNetAddress address = FControl.PeerAddress();
  if (FSettings.UseExtendedDataPort && !FExtendedRefused) {
    const TFtpReply reply = SendCommand(QStringLiteral("EPSV"));
    if (const int port = ExtendedPassivePort(reply)) {
      address.SetPort(port);
      return address;
    }
    // PASV can only describe an IPv4 address, so the fallback needs an IPv4 peer and a 5xx
    // refusal. A 229 reply without a readable port raises.
    if (reply.Class() != 5 || address.Family() != AF_INET) RaiseReply(reply, QStringLiteral("EPSV"));
    // Remembered until the next Connect, so later transfers go straight to PASV.
    FExtendedRefused = true;
  }
  const TFtpReply reply = Command(QStringLiteral("PASV"));
  const int port = PassivePort(reply);
  if (port == 0) RaiseReply(reply, QStringLiteral("PASV"));
  address.SetPort(port);
  return address;
}

QString TFtpClient::AnnouncePort(const TNetAddress& address) const {
  if (address.Family() == AF_INET6 || (FSettings.UseExtendedDataPort && !FExtendedRefused))
    return Format(QStringLiteral("EPRT |%d|%s|%d|"),
                  {address.Family() == AF_INET6 ? 2 : 1, address.HostText(), address.Port()});
  QString host = address.HostText();
  host.replace(QLatin1Char('.'), QLatin1Char(','));
  return Format(QStringLiteral("PORT %s,%d,%d"), {host, address.Port() / 256, address.Port() % 256});
}

void TFtpClient::OpenData(const QString& command, int64_t position) {
  CheckCommandText(command);  // before any data connection opens
  auto data = std::make_unique<TNetSocket>();
  TNetSocket listener;
  if (FSettings.Passive) {
    data->Connect(EnterPassive(), FSettings.ConnectTimeoutMs);
  } else {
    // The listener must be open before it is announced, since its port is known only then. It uses
    // the local address of the control connection, which the server already talks to.
    listener.Listen(FControl.LocalAddress());
    const QString announce = AnnouncePort(listener.LocalAddress());
    const TFtpReply reply = SendCommand(announce);
    if (reply.Class() == 5 && announce.startsWith(QLatin1String("EPRT")) &&
        FControl.LocalAddress().Family() == AF_INET) {
      // Must be set before the next line: AnnouncePort reads it to choose PORT over EPRT.
      FExtendedRefused = true;
      Command(AnnouncePort(listener.LocalAddress()));
    } else if (reply.Class() != 2) {
      RaiseReply(reply, announce);
    }
  }
  // REST applies to the transfer command that follows it, so no other command may come between the
  // two.
  if (position > 0) Command(QStringLiteral("REST ") + QString::number(position), 3);
  const TFtpReply reply = SendCommand(command);
  // A 1xx reply announces the transfer. On any other, the local sockets close on the way out and
  // the control connection stays usable.
  if (reply.Class() != 1) RaiseReply(reply, command);
  try {
    if (!FSettings.Passive) data = listener.Accept(FControl.PeerAddress(), FSettings.ListenTimeoutMs);
    if (FSettings.UseTLS) {
      // Strict servers accept a protected data connection only when it resumes the control
      // connection's session: never one that a data connection was given.
      const std::unique_ptr<SSL_SESSION, TSessionFree> session(FControl.Session());
      data->StartTls(*FTls, {FSettings.Host, FSettings.PinnedSha256}, session.get(), FSettings.ConnectTimeoutMs);
    }
  } catch (...) {
    // The server waits to send the transfer's final reply: the conversation is out of step.
    FControl.Close();
    throw;
  }
  // Stored only when everything has succeeded, so a failed OpenData never leaves a half-open
  // connection in FData.
  FData = std::move(data);
}

// The order matters for uploads: the server takes the closed connection as the end of the file and
// replies only afterwards. Judging the reply is left to the caller.
TFtpReply TFtpClient::CloseData() {
  FData.reset();
  return ReadReply();
}

QByteArray TFtpClient::ReadAllData(const QString& command) {
  OpenData(command, 0);
  QByteArray result;
  char buffer[64 * 1024];
  try {
    while (const size_t n = FData->Read(buffer, sizeof buffer, FSettings.ReadTimeoutMs)) {
      result.append(buffer, qsizetype(n));
      if (result.size() > FSettings.MaxListingBytes)
        throw ENetError(Format(QStringLiteral("The FTP server %s sent a listing too long"), {FSettings.Host}));
    }
  } catch (const ENetError&) {
    // The server's final reply is still due: the conversation is out of step.
    FData.reset();
    FControl.Close();
    throw;
  }
  // A listing counts only when the final reply is positive; otherwise the data already gathered is
  // dropped and the refusal raised.
  const TFtpReply reply = CloseData();
  if (reply.Class() != 2) RaiseReply(reply, command);
  return result;
}

std::vector<TFtpListItem> TFtpClient::List(const QString& path) {
  // A folder's LIST leaves out names beginning with "." on most servers unless asked with -a.
  const QByteArray data = ReadAllData(path.isEmpty() ? QStringLiteral("LIST -a") : QStringLiteral("LIST ") + path);
  const QDate today = QDate::currentDate();
  std::vector<TFtpListItem> result;
  TFtpListItem item;
  for (const TDataLine& line : DataLines(data))
    if (ParseListLine(line.Text, today, item) && IsSafeListName(item.Name)) {
      // Only names that passed the filter are remembered, so that a later command can send them
      // back in the server's bytes.
      if (line.Foreign) FSettings.ForeignNames->Remember(item.Name);
      result.push_back(item);
    }
  return result;
}

// Const for the client itself, though it may add to the table of foreign names, which is shared
// with other clients.
std::vector<TFtpListItem> TFtpClient::ParseMlsdData(const QByteArray& data) const {
  std::vector<TFtpListItem> result;
  TFtpListItem item;
  for (const TDataLine& line : DataLines(data))
    if (ParseMlsxLine(line.Text, item) && item.Type != TFtpItemType::CurrentDir &&
        item.Type != TFtpItemType::ParentDir && IsSafeListName(item.Name)) {
      if (line.Foreign) FSettings.ForeignNames->Remember(item.Name);
      result.push_back(item);
    }
  return result;
}

std::vector<TFtpListItem> TFtpClient::Mlsd(const QString& path) {
  return ParseMlsdData(ReadAllData(path.isEmpty() ? QStringLiteral("MLSD") : QStringLiteral("MLSD ") + path));
}

std::vector<TFtpListItem> TFtpClient::Mlst(const QString& path) {
  const TFtpReply reply = Command(QStringLiteral("MLST ") + path);
  std::vector<TFtpListItem> result;
  TFtpListItem item;
  // Skips the first and last lines, which frame the reply. An entry carries its facts before
  // semicolons, so lines without one are passed over.
  for (qsizetype i = 1; i + 1 < reply.Lines.size(); ++i)
    if (reply.Lines[i].contains(QLatin1Char(';')) && ParseMlsxLine(reply.Lines[i], item)) {
      // The server may answer with a full path. Names aren't filtered here, because ListItems has
      // to see "/" and "." to notice a server whose answers it can't use.
      item.Name = ListNameOfPath(item.Name);
      result.push_back(item);
    }
  return result;
}

std::vector<TFtpListItem> TFtpClient::ListItems(const QString& item) {
  if (!item.isEmpty() && FUseMlst) {
    std::vector<TFtpListItem> entries = Mlst(item);
    const bool describesDirectory = std::any_of(entries.begin(), entries.end(), [](const TFtpListItem& e) {
      return e.Name == QLatin1String("/") || e.Name == QLatin1String(".");
    });
    if (!describesDirectory) {
      // Must come after the test above, which looks for names this filter could remove.
      std::erase_if(entries, [](const TFtpListItem& e) { return !IsSafeListName(e.Name); });
      return entries;
    }
    // This server names items in a way the listings can't use: LIST from now on.
    FUseMlst = FUseMlsd = false;
  }
  if (item.isEmpty() && FUseMlsd) {
    try {
      return Mlsd(QString());
    } catch (const EFtpReplyError& e) {
      // Only a server that doesn't know the command goes on with LIST, for good; any other refusal
      // may pass, and LIST would be a poorer answer to it.
      if (e.ErrorCode() != 500 && e.ErrorCode() != 502 && e.ErrorCode() != 504) throw;
      FUseMlsd = false;
    }
  }
  // Reached for good once the flags are cleared; only the next Connect sets them again from the
  // server's features.
  return List(item);
}

void TFtpClient::StartRead(const QString& path, bool resume, int64_t position) {
  ORV_ASSERT_MSG(!FReadStarted, QStringLiteral("A download is already running"));
  // A resume at position 0 is an ordinary download from the start and needs no REST support.
  const bool resuming = resume && position > 0;
  if (resuming && !SupportsResume())
    throw ECheckError(Format(QStringLiteral("The FTP server %s can't resume a download (no REST STREAM)"), {FSettings.Host}));
  FReadStarted = true;
  FReadAtEnd = false;
  FTransferPath = path;
  try {
    OpenData(QStringLiteral("RETR ") + path, resuming ? position : 0);
  } catch (...) {
    // With the flag cleared again, EndRead won't wait for a final reply to a transfer that never
    // began.
    FReadStarted = false;
    throw;
  }
}

size_t TFtpClient::ReadBlock(char* buffer, size_t size) {
  ORV_ASSERT_MSG(FReadStarted, QStringLiteral("No download is running"));
  size_t done = 0;
  while (done < size && !FReadAtEnd) {
    const size_t n = FData->Read(buffer + done, size - done, FSettings.ReadTimeoutMs);
    if (n > 0) {
      done += n;
      continue;
    }
    // The end of the data is the end of the file only when the server says it sent it all.
    FReadAtEnd = true;
    const TFtpReply reply = CloseData();
    if (reply.Class() != 2)
      throw EFtpReplyError(reply.Code, Format(QStringLiteral("The download of %s from %s ended early: %d %s"),
                                              {FTransferPath, FSettings.Host, reply.Code, reply.Text()}));
  }
  return done;
}

void TFtpClient::EndRead() {
  if (!FReadStarted) return;
  FReadStarted = false;
  // A file that exactly fills the caller's last buffer hasn't reached this state yet: the final
  // reply is checked only by one more ReadBlock, the one that returns 0.
  if (FReadAtEnd) return;
  // Stopped before the end: the server answers the abort, most often negatively.
  CloseData();
}

void TFtpClient::StartWrite(const QString& path, bool append) {
  ORV_ASSERT_MSG(!FWriteStarted, QStringLiteral("An upload is already running"));
  if (path.isEmpty()) throw EInvalidArgument(QStringLiteral("The destination filename can not be empty"));
  FTransferPath = path;
  OpenData((append ? QStringLiteral("APPE ") : QStringLiteral("STOR ")) + path, 0);
  // Set only after OpenData succeeds, so a failed start leaves nothing for EndWrite to finish.
  FWriteStarted = true;
}

void TFtpClient::WriteBlock(const char* data, size_t size) {
  ORV_ASSERT_MSG(FWriteStarted, QStringLiteral("No upload is running"));
  try {
    FData->Write(data, size, FSettings.ReadTimeoutMs);
  } catch (const ENetError& e) {
    // The server closed the data connection: its final reply says why.
    FWriteStarted = false;
    // The socket's own error stands unless the server's final reply can still be read and replaces
    // it.
    QString reason = e.Message();
    try {
      const TFtpReply reply = CloseData();
      reason = Format(QStringLiteral("%d %s"), {reply.Code, reply.Text()});
    } catch (const ENetError&) {
    }
    throw ENetError(Format(QStringLiteral("The upload of %s to %s failed: %s"), {FTransferPath, FSettings.Host, reason}));
  }
}

void TFtpClient::EndWrite() {
  if (!FWriteStarted) return;
  FWriteStarted = false;
  FData->Finish(FSettings.ReadTimeoutMs);
  // Only this reply tells whether the server kept the file; blocks written without an error don't
  // prove it.
  const TFtpReply reply = CloseData();
  if (reply.Class() != 2)
    throw EFtpReplyError(reply.Code, Format(QStringLiteral("The upload of %s to %s failed: %d %s"),
                                            {FTransferPath, FSettings.Host, reply.Code, reply.Text()}));
}
