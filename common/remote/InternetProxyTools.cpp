/*
 * Hands out one shared configurator, made on the first call.
 */
#include "common/remote/InternetProxyTools.h"

IInternetProxyConfigurator& InternetProxyConfigurator() {
  static TDefaultInternetProxyConfigurator configurator;
  return configurator;
}
