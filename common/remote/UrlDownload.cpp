/*
 * Streams an HTTPS resource into a file that is already open and private to its owner, and removes
 * the file on any exception.
 */
#include "common/remote/UrlDownload.h"

#include <QFile>

#include "common/Format.h"
#include "common/remote/HttpClient.h"

void URLDownloadToFile(const QString& AURL, const QString& AFileName, IBindStatusCallback* ACallback) {
  QFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EFCreateError(Format(QStringLiteral("Cannot create file %s: %s"), {AFileName, file.errorString()}));
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  try {
    THttpClient client;
    client.SetHttpsOnly(true);
    client.SetFollowRedirects(true);
    client.SetConnectTimeout(30000);
    client.SetReadTimeout(60000);
    if (ACallback)
      client.SetProgress([ACallback, &AURL](const THttpClient::TProgress& progress) {
        // Zero received of an unknown total counts as connecting, so this state is reported until
        // the first byte or the size is known.
        const bool connecting = progress.Received == 0 && progress.ReceiveTotal == 0;
        return ACallback->OnProgress(uint64_t(progress.Received), uint64_t(progress.ReceiveTotal),
                                     connecting ? BINDSTATUS_CONNECTING : BINDSTATUS_DOWNLOADINGDATA,
                                     connecting ? AURL : QString()) == S_OK;
      });
    client.Download(AURL, file);
    // Buffered bytes may fail to reach the disk only now; inside the try block such a failure
    // still removes the file.
    if (!file.flush()) throw EWriteError(Format(QStringLiteral("Cannot write file %s: %s"), {AFileName, file.errorString()}));
    file.close();
  } catch (...) {
    file.remove();
    throw;
  }
}
