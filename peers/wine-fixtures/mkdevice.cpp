// Creates a root-enumerated device with the given hardware id through SetupAPI, so that a
// driver update for that id finds a device under Wine.
//
//   mkdevice.exe [HARDWARE_ID]        (default "USB\VID_0C5E&PID_0917")
//
// Prints the new device's instance id; exit status 0 on success, 1 with the failing call.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The Image device class (scanners and cameras).
const GUID kImageClass = {0x6bdd1fc6, 0x810f, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}};

class DeviceInfoSet {
public:
    explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~DeviceInfoSet()
    {
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

int Fail(const char* call)
{
    std::fprintf(stderr, "mkdevice: %s failed, error %lu\n", call, GetLastError());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* hardwareId = argc > 1 ? argv[1] : "USB\\VID_0C5E&PID_0917";
    DeviceInfoSet set(SetupDiCreateDeviceInfoList(&kImageClass, NULL));
    if (set.get() == INVALID_HANDLE_VALUE)
        return Fail("SetupDiCreateDeviceInfoList");

    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    if (!SetupDiCreateDeviceInfoA(set.get(), "Image", &kImageClass, NULL, NULL, DICD_GENERATE_ID, &device))
        return Fail("SetupDiCreateDeviceInfoA");

    // REG_MULTI_SZ: the id, its terminator, and the list's terminator.
    std::vector<BYTE> ids(hardwareId, hardwareId + std::strlen(hardwareId));
    ids.push_back(0);
    ids.push_back(0);
    if (!SetupDiSetDeviceRegistryPropertyA(set.get(), &device, SPDRP_HARDWAREID, ids.data(),
                                           static_cast<DWORD>(ids.size())))
        return Fail("SetupDiSetDeviceRegistryPropertyA");
    if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set.get(), &device))
        return Fail("SetupDiCallClassInstaller(DIF_REGISTERDEVICE)");

    char instance[256] = "";  // MAX_DEVICE_ID_LEN is 200
    if (!SetupDiGetDeviceInstanceIdA(set.get(), &device, instance, sizeof instance, NULL))
        return Fail("SetupDiGetDeviceInstanceIdA");
    std::printf("%s\n", instance);
    return 0;
}
