// The web service's replies as the client reads them: any bytes give the result text, the fault's
// text as ERemotableException, or EXmlError for what is no SOAP envelope; nothing else escapes.
#include "common/remote/PelmoraSocialFrontService.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    (void)ReadGetPortalPasswordResponse(FuzzBytes(data, size));
  } catch (const ERemotableException&) {
  } catch (const EXmlError&) {
  }
  return 0;
}
