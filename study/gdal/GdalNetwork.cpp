// GDAL's network access, switched off and on for a study (GdalSupport.h).

#include <cpl_http.h>
#include <cpl_vsi_virtual.h>
#include <ogr_srs_api.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "GdalSupport.h"
#include "Messages.h"

namespace {

constexpr const char* kNetworkOff =
    TrLater("the network is off: the study file does not say network = true");

std::atomic<bool> g_allowed{false};

// Stands in for a network file system while the network is off.
class NoNetworkFileSystem final : public VSIFilesystemHandler {
 public:
  VSIVirtualHandle* Open(const char* filename, const char*, bool setError, CSLConstList) override {
    if (setError) VSIError(VSIE_FileError, "%s: %s", filename, Tr(kNetworkOff));
    CPLError(CE_Failure, CPLE_AppDefined, "%s: %s", filename, Tr(kNetworkOff));
    errno = EACCES;
    return nullptr;
  }
  int Stat(const char* filename, VSIStatBufL*, int flags) override {
    if (flags & VSI_STAT_SET_ERROR_FLAG)
      VSIError(VSIE_FileError, "%s: %s", filename, Tr(kNetworkOff));
    errno = EACCES;
    return -1;
  }
  int IsCaseSensitive(const char*) override { return TRUE; }
  bool IsLocal(const char*) override { return false; }
};

CPLHTTPResult* RefuseFetch(const char* url, CSLConstList, GDALProgressFunc, void*,
                           CPLHTTPFetchWriteFunc, void*, void*) {
  CPLError(CE_Failure, CPLE_AppDefined, "%s: %s", url, Tr(kNetworkOff));
  auto* result = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
  result->nStatus = 1;
  result->pszErrBuf = CPLStrdup(Tr(kNetworkOff));
  return result;
}

// The handlers of the network prefixes: GDAL's own and the ones standing in for
// them. Never freed: GDAL deletes the handlers installed when it is unloaded,
// and those set aside stay reachable from here.
struct Handlers {
  std::mutex mutex;
  bool refusing = false;
  std::map<std::string, VSIFilesystemHandler*> gdal, refusers;
  int projNetwork = -1;  // PROJ's setting before the network went off
};
Handlers& TheHandlers() {
  static auto* handlers = new Handlers;
  return *handlers;
}

void Apply(bool allowed) {
  Handlers& h = TheHandlers();
  std::lock_guard lock(h.mutex);
  if (h.refusing == !allowed) return;
  VSIFilesystemHandler* fallback = VSIFileManager::GetHandler("");
  for (const std::string& prefix : GdalNetworkPrefixes()) {
    if (allowed) {
      if (auto it = h.gdal.find(prefix); it != h.gdal.end())
        VSIFileManager::InstallHandler(prefix, it->second);
      continue;
    }
    VSIFilesystemHandler* current = VSIFileManager::GetHandler(prefix.c_str());
    if (current == fallback) continue;  // not a file system of this GDAL
    h.gdal[prefix] = current;
    auto& refuser = h.refusers[prefix];
    if (!refuser) refuser = new NoNetworkFileSystem;
    VSIFileManager::InstallHandler(prefix, refuser);
  }
  if (allowed) {
    CPLHTTPSetFetchCallback(nullptr, nullptr);
    if (h.projNetwork >= 0) OSRSetPROJEnableNetwork(h.projNetwork);
  } else {
    CPLHTTPSetFetchCallback(RefuseFetch, nullptr);
    h.projNetwork = OSRGetPROJEnableNetwork();
    OSRSetPROJEnableNetwork(FALSE);
  }
  h.refusing = !allowed;
}

}  // namespace

const std::vector<std::string>& GdalNetworkPrefixes() {
  static const std::vector<std::string> prefixes{"/vsicurl/",
                                                 "/vsicurl_streaming/",
                                                 "/vsis3/",
                                                 "/vsis3_streaming/",
                                                 "/vsigs/",
                                                 "/vsigs_streaming/",
                                                 "/vsiaz/",
                                                 "/vsiaz_streaming/",
                                                 "/vsiadls/",
                                                 "/vsioss/",
                                                 "/vsioss_streaming/",
                                                 "/vsiswift/",
                                                 "/vsiswift_streaming/",
                                                 "/vsiwebhdfs/",
                                                 "/vsihdfs/"};
  return prefixes;
}

void AllowGdalNetwork(bool allowed) {
  g_allowed = allowed;
  RegisterGdalDrivers();
  ApplyGdalNetworkSetting();
}

void ApplyGdalNetworkSetting() { Apply(g_allowed); }

bool GdalNetworkAllowed() { return g_allowed; }
