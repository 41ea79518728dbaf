// The library's version at run time, for hosts that load it by address.
#include "quorvane.h"
#include "quorvane_version.h"

extern "C" void CvMTestVersion(int* version) {
    if (version == nullptr) return;
    version[0] = QUORVANE_VERSION_MAJOR;
    version[1] = QUORVANE_VERSION_MINOR;
    version[2] = QUORVANE_VERSION_PATCH;
}
