// Run-time binding of the libusbK library, and the part of its interface we
// use, declared here from its public documentation. The layouts must match
// the Windows DLL byte for byte: the device list hands out its own
// KLST_DEVINFO elements, and LibK_LoadDriverAPI writes a whole
// KUSB_DRIVER_API into memory we own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#define KUSB_API __stdcall
#else
#define KUSB_API
#endif

namespace qir::usbk {

using BOOL = int32_t;
using UCHAR = uint8_t;
using USHORT = uint16_t;
using UINT = uint32_t;
using INT = int32_t;
using PVOID = void*;
using LPOVERLAPPED = void*;

inline constexpr BOOL kTrue = 1;
inline constexpr BOOL kFalse = 0;

using KUSB_HANDLE = void*;
using KLST_HANDLE = void*;

inline constexpr size_t KLST_STRING_MAX_LEN = 256;

struct KLST_DEV_COMMON_INFO {
  INT Vid;
  INT Pid;
  INT MI;  // interface number of a composite device's function, else -1
  char InstanceID[KLST_STRING_MAX_LEN];
};

struct KLST_DEVINFO {
  KLST_DEV_COMMON_INFO Common;
  INT DriverID;
  char DeviceInterfaceGUID[KLST_STRING_MAX_LEN];
  char DeviceID[KLST_STRING_MAX_LEN];
  char ClassGUID[KLST_STRING_MAX_LEN];
  char Mfg[KLST_STRING_MAX_LEN];
  char DeviceDesc[KLST_STRING_MAX_LEN];
  char Service[KLST_STRING_MAX_LEN];
  char SymbolicLink[KLST_STRING_MAX_LEN];
  char DevicePath[KLST_STRING_MAX_LEN];
  INT LUsb0FilterIndex;
  BOOL Connected;
  INT SyncFlags;
  INT BusNumber;
  INT DeviceAddress;
  char SerialNumber[KLST_STRING_MAX_LEN];
};
using KLST_DEVINFO_HANDLE = KLST_DEVINFO*;

// Only the element's leading fields are read; the library owns the rest.
static_assert(offsetof(KLST_DEVINFO, Common) == 0);
static_assert(offsetof(KLST_DEV_COMMON_INFO, Vid) == 0);
static_assert(offsetof(KLST_DEV_COMMON_INFO, Pid) == 4);
static_assert(offsetof(KLST_DEV_COMMON_INFO, InstanceID) == 12);
static_assert(offsetof(KLST_DEVINFO, DriverID) == 268);
static_assert(offsetof(KLST_DEVINFO, DevicePath) == 268 + 4 + 7 * 256);

enum KUSB_DRVID : INT {
  KUSB_DRVID_LIBUSBK = 0,
  KUSB_DRVID_LIBUSB0 = 1,
  KUSB_DRVID_WINUSB = 2,
  KUSB_DRVID_LIBUSB0_FILTER = 3,
};

// USBD_PIPE_TYPE, an enum of int size.
enum USBD_PIPE_TYPE : INT {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

struct WINUSB_PIPE_INFORMATION {
  USBD_PIPE_TYPE PipeType;
  UCHAR PipeId;
  USHORT MaximumPacketSize;
  UCHAR Interval;
};
static_assert(sizeof(WINUSB_PIPE_INFORMATION) == 12);
static_assert(offsetof(WINUSB_PIPE_INFORMATION, PipeId) == 4);
static_assert(offsetof(WINUSB_PIPE_INFORMATION, MaximumPacketSize) == 6);
static_assert(offsetof(WINUSB_PIPE_INFORMATION, Interval) == 8);

#pragma pack(push, 1)
struct WINUSB_SETUP_PACKET {
  UCHAR RequestType;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Length;
};
#pragma pack(pop)
static_assert(sizeof(WINUSB_SETUP_PACKET) == 8);

// Pipe policy types (WinUSB numbering).
inline constexpr UINT SHORT_PACKET_TERMINATE = 1;
inline constexpr UINT AUTO_CLEAR_STALL = 2;
inline constexpr UINT PIPE_TRANSFER_TIMEOUT = 3;
inline constexpr UINT IGNORE_SHORT_PACKETS = 4;
inline constexpr UINT ALLOW_PARTIAL_READS = 5;
inline constexpr UINT AUTO_FLUSH = 6;
inline constexpr UINT RAW_IO = 7;

// Function types of the driver table, in its member order.
using KUSB_Init = BOOL KUSB_API(KUSB_HANDLE* handle, KLST_DEVINFO_HANDLE devInfo);
using KUSB_Free = BOOL KUSB_API(KUSB_HANDLE handle);
using KUSB_ClaimInterface = BOOL KUSB_API(KUSB_HANDLE, UCHAR numberOrIndex, BOOL isIndex);
using KUSB_ReleaseInterface = BOOL KUSB_API(KUSB_HANDLE, UCHAR numberOrIndex, BOOL isIndex);
using KUSB_SetAltInterface = BOOL KUSB_API(KUSB_HANDLE, UCHAR numberOrIndex, BOOL isIndex,
                                           UCHAR altSetting);
using KUSB_GetAltInterface = BOOL KUSB_API(KUSB_HANDLE, UCHAR numberOrIndex, BOOL isIndex,
                                           UCHAR* altSetting);
using KUSB_GetDescriptor = BOOL KUSB_API(KUSB_HANDLE, UCHAR type, UCHAR index, USHORT language,
                                         UCHAR* buffer, UINT length, UINT* transferred);
using KUSB_ControlTransfer = BOOL KUSB_API(KUSB_HANDLE, WINUSB_SETUP_PACKET setup, UCHAR* buffer,
                                           UINT length, UINT* transferred, LPOVERLAPPED overlapped);
using KUSB_SetPowerPolicy = BOOL KUSB_API(KUSB_HANDLE, UINT type, UINT length, PVOID value);
using KUSB_GetPowerPolicy = BOOL KUSB_API(KUSB_HANDLE, UINT type, UINT* length, PVOID value);
using KUSB_SetConfiguration = BOOL KUSB_API(KUSB_HANDLE, UCHAR configuration);
using KUSB_GetConfiguration = BOOL KUSB_API(KUSB_HANDLE, UCHAR* configuration);
using KUSB_ResetDevice = BOOL KUSB_API(KUSB_HANDLE);
using KUSB_Initialize = BOOL KUSB_API(void* deviceHandle, KUSB_HANDLE* handle);
using KUSB_SelectInterface = BOOL KUSB_API(KUSB_HANDLE, UCHAR numberOrIndex, BOOL isIndex);
using KUSB_GetAssociatedInterface = BOOL KUSB_API(KUSB_HANDLE, UCHAR index,
                                                  KUSB_HANDLE* associated);
using KUSB_Clone = BOOL KUSB_API(KUSB_HANDLE, KUSB_HANDLE* clone);
using KUSB_QueryInterfaceSettings = BOOL KUSB_API(KUSB_HANDLE, UCHAR altIndex, void* descriptor);
using KUSB_QueryDeviceInformation = BOOL KUSB_API(KUSB_HANDLE, UINT type, UINT* length,
                                                  UCHAR* buffer);
using KUSB_SetCurrentAlternateSetting = BOOL KUSB_API(KUSB_HANDLE, UCHAR altSetting);
using KUSB_GetCurrentAlternateSetting = BOOL KUSB_API(KUSB_HANDLE, UCHAR* altSetting);
using KUSB_QueryPipe = BOOL KUSB_API(KUSB_HANDLE, UCHAR altSetting, UCHAR pipeIndex,
                                     WINUSB_PIPE_INFORMATION* info);
using KUSB_SetPipePolicy = BOOL KUSB_API(KUSB_HANDLE, UCHAR pipeId, UINT type, UINT length,
                                         PVOID value);
using KUSB_GetPipePolicy = BOOL KUSB_API(KUSB_HANDLE, UCHAR pipeId, UINT type, UINT* length,
                                         PVOID value);
using KUSB_ReadPipe = BOOL KUSB_API(KUSB_HANDLE, UCHAR pipeId, UCHAR* buffer, UINT length,
                                    UINT* transferred, LPOVERLAPPED overlapped);
using KUSB_WritePipe = BOOL KUSB_API(KUSB_HANDLE, UCHAR pipeId, UCHAR* buffer, UINT length,
                                     UINT* transferred, LPOVERLAPPED overlapped);
using KUSB_ResetPipe = BOOL KUSB_API(KUSB_HANDLE, UCHAR pipeId);
using KUSB_AbortPipe = BOOL KUSB_API(KUSB_HANDLE, UCHAR pipeId);
using KUSB_FlushPipe = BOOL KUSB_API(KUSB_HANDLE, UCHAR pipeId);
using KUSB_IsoReadPipe = BOOL KUSB_API(KUSB_HANDLE, UCHAR pipeId, UCHAR* buffer, UINT length,
                                       LPOVERLAPPED overlapped, void* isoContext);
using KUSB_IsoWritePipe = BOOL KUSB_API(KUSB_HANDLE, UCHAR pipeId, UCHAR* buffer, UINT length,
                                        LPOVERLAPPED overlapped, void* isoContext);
using KUSB_GetCurrentFrameNumber = BOOL KUSB_API(KUSB_HANDLE, UINT* frameNumber);
using KUSB_GetOverlappedResult = BOOL KUSB_API(KUSB_HANDLE, LPOVERLAPPED overlapped,
                                               UINT* transferred, BOOL wait);
using KUSB_GetProperty = BOOL KUSB_API(KUSB_HANDLE, INT id, UINT* length, PVOID value);
using KUSB_IsochReadPipe = BOOL KUSB_API(void* isochHandle, UINT length, UINT* frameNumber,
                                         UINT packets, LPOVERLAPPED overlapped);
using KUSB_IsochWritePipe = BOOL KUSB_API(void* isochHandle, UINT length, UINT* frameNumber,
                                          UINT packets, LPOVERLAPPED overlapped);
using KUSB_QueryPipeEx = BOOL KUSB_API(KUSB_HANDLE, UCHAR altSetting, UCHAR pipeIndex,
                                       void* infoEx);
using KUSB_GetSuperSpeedPipeCompanionDescriptor = BOOL KUSB_API(KUSB_HANDLE, UCHAR altSetting,
                                                                UCHAR pipeIndex, void* descriptor);

struct KUSB_DRIVER_API_INFO {
  INT DriverID;
  INT FunctionCount;
};

// The driver's function table: a fixed 512 bytes, whatever the pointer size,
// so later library versions can add members without moving any.
struct KUSB_DRIVER_API {
  KUSB_DRIVER_API_INFO Info;
  KUSB_Init* Init;
  KUSB_Free* Free;
  KUSB_ClaimInterface* ClaimInterface;
  KUSB_ReleaseInterface* ReleaseInterface;
  KUSB_SetAltInterface* SetAltInterface;
  KUSB_GetAltInterface* GetAltInterface;
  KUSB_GetDescriptor* GetDescriptor;
  KUSB_ControlTransfer* ControlTransfer;
  KUSB_SetPowerPolicy* SetPowerPolicy;
  KUSB_GetPowerPolicy* GetPowerPolicy;
  KUSB_SetConfiguration* SetConfiguration;
  KUSB_GetConfiguration* GetConfiguration;
  KUSB_ResetDevice* ResetDevice;
  KUSB_Initialize* Initialize;
  KUSB_SelectInterface* SelectInterface;
  KUSB_GetAssociatedInterface* GetAssociatedInterface;
  KUSB_Clone* Clone;
  KUSB_QueryInterfaceSettings* QueryInterfaceSettings;
  KUSB_QueryDeviceInformation* QueryDeviceInformation;
  KUSB_SetCurrentAlternateSetting* SetCurrentAlternateSetting;
  KUSB_GetCurrentAlternateSetting* GetCurrentAlternateSetting;
  KUSB_QueryPipe* QueryPipe;
  KUSB_SetPipePolicy* SetPipePolicy;
  KUSB_GetPipePolicy* GetPipePolicy;
  KUSB_ReadPipe* ReadPipe;
  KUSB_WritePipe* WritePipe;
  KUSB_ResetPipe* ResetPipe;
  KUSB_AbortPipe* AbortPipe;
  KUSB_FlushPipe* FlushPipe;
  KUSB_IsoReadPipe* IsoReadPipe;
  KUSB_IsoWritePipe* IsoWritePipe;
  KUSB_GetCurrentFrameNumber* GetCurrentFrameNumber;
  KUSB_GetOverlappedResult* GetOverlappedResult;
  KUSB_GetProperty* GetProperty;
  KUSB_IsochReadPipe* IsochReadPipe;
  KUSB_IsochWritePipe* IsochWritePipe;
  KUSB_QueryPipeEx* QueryPipeEx;
  KUSB_GetSuperSpeedPipeCompanionDescriptor* GetSuperSpeedPipeCompanionDescriptor;
  UCHAR z_F_i_x_e_d[512 - sizeof(KUSB_DRIVER_API_INFO) - 38 * sizeof(void*)];
};
inline constexpr INT KUSB_FNID_COUNT = 38;
static_assert(sizeof(KUSB_DRIVER_API) == 512);
static_assert(offsetof(KUSB_DRIVER_API, Init) == 8);
static_assert(offsetof(KUSB_DRIVER_API, Free) == 8 + sizeof(void*));
static_assert(offsetof(KUSB_DRIVER_API, ControlTransfer) == 8 + 7 * sizeof(void*));
static_assert(offsetof(KUSB_DRIVER_API, SelectInterface) == 8 + 14 * sizeof(void*));
static_assert(offsetof(KUSB_DRIVER_API, QueryPipe) == 8 + 21 * sizeof(void*));
static_assert(offsetof(KUSB_DRIVER_API, FlushPipe) == 8 + 28 * sizeof(void*));

// The library functions called by name.
using LstK_Init_t = BOOL KUSB_API(KLST_HANDLE* list, INT flags);
using LstK_Count_t = BOOL KUSB_API(KLST_HANDLE list, UINT* count);
using LstK_MoveNext_t = BOOL KUSB_API(KLST_HANDLE list, KLST_DEVINFO_HANDLE* element);
using LstK_Free_t = BOOL KUSB_API(KLST_HANDLE list);
using UsbK_Init_t = KUSB_Init;
using LibK_LoadDriverAPI_t = BOOL KUSB_API(KUSB_DRIVER_API* api, INT driverId);

inline constexpr size_t kNameCount = 105;
// Every name the binding resolves, in binding order.
extern const char* const kNames[kNameCount];

// The program-wide binding. Written once at start-up, read afterwards.
struct TLibUsbK {
  void* module = nullptr;
  bool usable = false;
  void* entries[kNameCount] = {};
  LstK_Init_t* LstK_Init = nullptr;
  LstK_Count_t* LstK_Count = nullptr;
  LstK_MoveNext_t* LstK_MoveNext = nullptr;
  LstK_Free_t* LstK_Free = nullptr;
  UsbK_Init_t* UsbK_Init = nullptr;
  LibK_LoadDriverAPI_t* LibK_LoadDriverAPI = nullptr;
};

const TLibUsbK& LibUsbK();
// The entry bound for `name`, null when it is unknown or unresolved.
void* Entry(const char* name);

}  // namespace qir::usbk

namespace qir {

// Loads "libusbK.dll" (the program's folder or the system library path only)
// and binds its functions; called once at program start, before any window
// exists. True when the library is usable.
bool LoadLibUsbK();
// The same from an exact path, for tests that bring a build of their own.
// An earlier binding is undone first.
bool LoadLibUsbKFromPath(const std::string& path);
// Undoes the binding at program end.
void FreeLibUsbK();
bool LibUsbKUsable();
// Where the bound library came from; empty when none is loaded.
std::string LibUsbKPath();
// Why the last load left no usable library: the loader's reason, or the
// names the library lacks; empty after a load that succeeded.
std::string LibUsbKLoadError();

// Binds libusbK for a program's life, and frees it however the program ends.
struct TLibUsbKBinding {
  TLibUsbKBinding() { LoadLibUsbK(); }
  ~TLibUsbKBinding() { FreeLibUsbK(); }
  TLibUsbKBinding(const TLibUsbKBinding&) = delete;
  TLibUsbKBinding& operator=(const TLibUsbKBinding&) = delete;
};

}  // namespace qir
