/*
 * Declares the SDRplay API's result codes, update-reason masks, parameter records, callback
 * signatures and entry-point types, so the library can be resolved and called at run time. The
 * records pass between the program and the library: GetDevices fills DeviceT entries, and one
 * entry goes back whole to select a device. GetDeviceParams then hands out pointers into the
 * library's own parameter records. Fields are written in place there and announced to Update by
 * reason bits, and Init registers the stream and event callbacks together with one context
 * pointer. The compile-time checks at the end tie every record to the library's byte layout.
 */
#pragma once

// The SDRplay API 3.x as this program uses it: the entry points it resolves at run time,
// the records it passes through them and the constants it writes.
//
// The records are laid out exactly as the API 3.15 library lays them out on x86-64 (natural
// C padding, 4-byte enums, 8-byte pointers): the library reads and writes its own layout
// whatever we declare, so every record is complete and its size, alignment and the offset
// of each field we touch are checked below. Every field this program uses sits at the same
// offset in 3.07 to 3.15; the fields whose presence or place depends on the version
// (DeviceT.valid, resetSlaveFlags, rspDxTunerParams.hdrBw) are declared but never touched.
//
// Every enum has a fixed 4-byte underlying type, so any value the API hands over (a newer
// event id, a bit mask of modes) is a valid value of the type.

#include <cstddef>

namespace tarnvik {

using sdrplay_api_HandleT = void*;

// Result codes.
enum sdrplay_api_ErrT : int {
  // Zero alone means success. The failures named here run consecutively from 1 to 24, and a code
  // outside that run is still a valid value of the type.
  sdrplay_api_Success = 0,
  sdrplay_api_Fail = 1,
  sdrplay_api_InvalidParam = 2,
  sdrplay_api_OutOfRange = 3,
  sdrplay_api_GainUpdateError = 4,  // an earlier gain update is still being applied
  sdrplay_api_RfUpdateError = 5,    // an earlier frequency update is still being applied
  sdrplay_api_FsUpdateError = 6,    // an earlier sample-rate update is still being applied
  sdrplay_api_HwError = 7,
  sdrplay_api_AliasingError = 8,
  sdrplay_api_AlreadyInitialised = 9,
  sdrplay_api_NotInitialised = 10,
  sdrplay_api_NotEnabled = 11,
  sdrplay_api_HwVerError = 12,
  sdrplay_api_OutOfMemError = 13,
  sdrplay_api_ServiceNotResponding = 14,
  sdrplay_api_StartPending = 15,
  sdrplay_api_StopPending = 16,
  sdrplay_api_InvalidMode = 17,
  sdrplay_api_FailedVerification1 = 18,
  sdrplay_api_FailedVerification2 = 19,
  sdrplay_api_FailedVerification3 = 20,
  sdrplay_api_FailedVerification4 = 21,
  sdrplay_api_FailedVerification5 = 22,
  sdrplay_api_FailedVerification6 = 23,
  sdrplay_api_InvalidServiceVersion = 24,
};

// Names the tuner a call or event concerns; Both is A and B combined (1 | 2 = 3).
enum sdrplay_api_TunerSelectT : int {
  sdrplay_api_Tuner_Neither = 0,
  sdrplay_api_Tuner_A = 1,
  sdrplay_api_Tuner_B = 2,
  sdrplay_api_Tuner_Both = 3,
};

// Bit values: on return from sdrplay_api_GetDevices the field holds a mask of them.
enum sdrplay_api_RspDuoModeT : int {
  // Because each value is a single bit, a mask such as Single_Tuner | Master (1 | 4 = 5) is a
  // valid value of the type even though no enumerator has it.
  sdrplay_api_RspDuoMode_Unknown = 0,
  sdrplay_api_RspDuoMode_Single_Tuner = 1,
  sdrplay_api_RspDuoMode_Dual_Tuner = 2,
  sdrplay_api_RspDuoMode_Master = 4,
  sdrplay_api_RspDuoMode_Slave = 8,
};

// Reasons given to sdrplay_api_Update for the fields that changed; they combine by "or".
enum sdrplay_api_ReasonForUpdateT : unsigned {
  // The base type is unsigned because the top reason, 0x80000000, does not fit in a 32-bit int.
  // Combining two reasons, e.g. Tuner_Gr | Tuner_Frf, gives 0x8000 | 0x20000 = 0x28000.
  sdrplay_api_Update_None = 0,
  sdrplay_api_Update_Rsp1a_BiasTControl = 0x10,
  sdrplay_api_Update_Rsp2_BiasTControl = 0x80,
  sdrplay_api_Update_Rsp2_AmPortSelect = 0x100,
  sdrplay_api_Update_Rsp2_AntennaControl = 0x200,
  sdrplay_api_Update_Tuner_Gr = 0x8000,
  sdrplay_api_Update_Tuner_Frf = 0x20000,
  sdrplay_api_Update_Ctrl_Agc = 0x1000000,
  sdrplay_api_Update_Ctrl_OverloadMsgAck = 0x4000000,
  sdrplay_api_Update_RspDuo_BiasTControl = 0x8000000,
  sdrplay_api_Update_RspDuo_AmPortSelect = 0x10000000,
  sdrplay_api_Update_RspDuo_RfDabNotchControl = 0x80000000,  // the highest bit in use
};

// These reasons go in Update's separate fourth argument; Ext1_None (0) there means no extended
// field changed.
enum sdrplay_api_ReasonForUpdateExtension1T : unsigned {
  sdrplay_api_Update_Ext1_None = 0,
  sdrplay_api_Update_RspDx_BiasTControl = 0x2,
  sdrplay_api_Update_RspDx_AntennaControl = 0x4,
};

// Event ids; newer APIs add more (DeviceFailure came with 3.11).
enum sdrplay_api_EventT : int {
  // Ids run consecutively from 0. An id above DeviceFailure is still a valid value, so a switch
  // over this type needs a default branch.
  sdrplay_api_GainChange = 0,
  sdrplay_api_PowerOverloadChange = 1,
  sdrplay_api_DeviceRemoved = 2,
  sdrplay_api_RspDuoModeChange = 3,
  sdrplay_api_DeviceFailure = 4,
};

// The type of powerOverloadParams.powerOverloadChangeType in an overload event.
enum sdrplay_api_PowerOverloadCbEventIdT : int {
  sdrplay_api_Overload_Detected = 0,
  sdrplay_api_Overload_Corrected = 1,
};

// No values are named. With a fixed int base, any value the library writes into modeChangeType is
// still representable, and the field stays 4 bytes.
enum sdrplay_api_RspDuoModeCbEventIdT : int {};

// Each enumerator is the bandwidth in kHz as an integer, so sdrplay_api_BW_1_536 is 1536; 0 means
// undefined.
enum sdrplay_api_Bw_MHzT : int {
  sdrplay_api_BW_Undefined = 0,
  sdrplay_api_BW_1_536 = 1536,
  sdrplay_api_BW_5_000 = 5000,
  sdrplay_api_BW_6_000 = 6000,
  sdrplay_api_BW_7_000 = 7000,
  sdrplay_api_BW_8_000 = 8000,
};

// Signed: the API's "undefined" is -1.
enum sdrplay_api_If_kHzT : int { sdrplay_api_IF_Undefined = -1, sdrplay_api_IF_Zero = 0 };

enum sdrplay_api_LoModeT : int { sdrplay_api_LO_Undefined = 0, sdrplay_api_LO_Auto = 1 };

// The type of GainT.minGr: the extended setting is 0 and the normal one 20.
enum sdrplay_api_MinGainReductionT : int {
  sdrplay_api_EXTENDED_MIN_GR = 0,
  sdrplay_api_NORMAL_MIN_GR = 20,
};

enum sdrplay_api_AgcControlT : int {
  sdrplay_api_AGC_DISABLE = 0,
  sdrplay_api_AGC_50HZ = 2,
};

// Empty, like TransferModeT below. Each only gives its field a 4-byte slot, adsbMode in
// ControlParamsT and mode in DevParamsT.
enum sdrplay_api_AdsbModeT : int {};

enum sdrplay_api_TransferModeT : int {};

// Port 2 is 0 and port 1 is 1, the same numbers as the RspDuo AM port enum below, though the two
// types are distinct.
enum sdrplay_api_Rsp2_AmPortSelectT : int {
  sdrplay_api_Rsp2_AMPORT_2 = 0,
  sdrplay_api_Rsp2_AMPORT_1 = 1,
};

// Antenna values start at 5, so a zero-filled antennaSel field holds neither A nor B.
enum sdrplay_api_Rsp2_AntennaSelectT : int {
  sdrplay_api_Rsp2_ANTENNA_A = 5,
  sdrplay_api_Rsp2_ANTENNA_B = 6,
};

enum sdrplay_api_RspDuo_AmPortSelectT : int {
  sdrplay_api_RspDuo_AMPORT_2 = 0,
  sdrplay_api_RspDuo_AMPORT_1 = 1,
};

// Unlike the Rsp2 antennas these start at 0, so a zero-filled antennaSel selects antenna A.
enum sdrplay_api_RspDx_AntennaSelectT : int {
  sdrplay_api_RspDx_ANTENNA_A = 0,
  sdrplay_api_RspDx_ANTENNA_B = 1,
  sdrplay_api_RspDx_ANTENNA_C = 2,
};

// Empty; it only gives rspDxTunerParams.hdrBw its 4-byte size.
enum sdrplay_api_RspDx_HdrModeBwT : int {};

// One attached RSP as sdrplay_api_GetDevices lists it; handed back whole to select it.
struct sdrplay_api_DeviceT {
  char SerNo[64];       // zero-terminated serial number
  unsigned char hwVer;  // the model
  sdrplay_api_TunerSelectT tuner;
  sdrplay_api_RspDuoModeT rspDuoMode;
  unsigned char valid;  // 3.08 on; padding before, so never read
  double rspDuoSampleFreq;
  sdrplay_api_HandleT dev;  // filled in when the device is selected
};

// Device-level parameters.
struct sdrplay_api_FsFreqT {
  // A double followed by two single-byte flags. The record pads to 16 bytes, so the field after it
  // in DevParamsT stays 8-aligned.
  double fsHz;
  unsigned char syncUpdate;
  unsigned char reCal;
};

struct sdrplay_api_SyncUpdateT {
  unsigned int sampleNum;
  unsigned int period;
};

struct sdrplay_api_ResetFlagsT {
  unsigned char resetGainUpdate;
  unsigned char resetRfUpdate;
  unsigned char resetFsUpdate;
};

struct sdrplay_api_Rsp1aParamsT {
  unsigned char rfNotchEnable;
  unsigned char rfDabNotchEnable;
};

struct sdrplay_api_Rsp2ParamsT {
  unsigned char extRefOutputEn;
};

// An int rather than a byte, unlike Rsp2ParamsT.extRefOutputEn. It therefore needs a 4-byte
// boundary and starts at offset 48 in DevParamsT.
struct sdrplay_api_RspDuoParamsT {
  int extRefOutputEn;
};

struct sdrplay_api_RspDxParamsT {
  unsigned char hdrEnable;
  unsigned char biasTEnable;
  sdrplay_api_RspDx_AntennaSelectT antennaSel;
  unsigned char rfNotchEnable;
  unsigned char rfDabNotchEnable;
};

struct sdrplay_api_DevParamsT {
  double ppm;
  sdrplay_api_FsFreqT fsFreq;
  sdrplay_api_SyncUpdateT syncUpdate;
  sdrplay_api_ResetFlagsT resetFlags;
  sdrplay_api_TransferModeT mode;
  unsigned int samplesPerPkt;  // written by the API
  sdrplay_api_Rsp1aParamsT rsp1aParams;
  sdrplay_api_Rsp2ParamsT rsp2Params;
  sdrplay_api_RspDuoParamsT rspDuoParams;
  sdrplay_api_RspDxParamsT rspDxParams;
};

// Per-tuner parameters.
struct sdrplay_api_GainValuesT {
  float curr;
  float max;
  float min;
};

// LNAstate and syncUpdate take bytes 4 and 5. Two padding bytes put minGr at 8, and gainVals fills
// bytes 12 to 23.
struct sdrplay_api_GainT {
  int gRdB;
  unsigned char LNAstate;
  unsigned char syncUpdate;
  sdrplay_api_MinGainReductionT minGr;
  sdrplay_api_GainValuesT gainVals;  // written by the API
};

struct sdrplay_api_RfFreqT {
  double rfHz;
  unsigned char syncUpdate;
};

struct sdrplay_api_DcOffsetTunerT {
  unsigned char dcCal;
  unsigned char speedUp;
  int trackTime;
  int refreshRateTime;
};

// bwType, ifType and loMode take bytes 0, 4 and 8, and gain fills 12 to 35. Four padding bytes
// bring rfFreq's double to 40, dcOffsetTuner fills 56 to 67, and the record pads to 72.
struct sdrplay_api_TunerParamsT {
  sdrplay_api_Bw_MHzT bwType;
  sdrplay_api_If_kHzT ifType;
  sdrplay_api_LoModeT loMode;
  sdrplay_api_GainT gain;
  sdrplay_api_RfFreqT rfFreq;
  sdrplay_api_DcOffsetTunerT dcOffsetTuner;
};

struct sdrplay_api_DcOffsetT {
  unsigned char DCenable;
  unsigned char IQenable;
};

struct sdrplay_api_DecimationT {
  unsigned char enable;
  unsigned char decimationFactor;
  unsigned char wideBandSignal;
};

struct sdrplay_api_AgcT {
  sdrplay_api_AgcControlT enable;
  int setPoint_dBfs;
  unsigned short attack_ms;
  unsigned short decay_ms;
  unsigned short decay_delay_ms;
  unsigned short decay_threshold_dB;
  // An int, unlike the byte-sized syncUpdate fields elsewhere, so it sits at offset 16 of this
  // record and 96 of the channel.
  int syncUpdate;
};

// dcOffset (2 bytes) and decimation (3 bytes) pack into bytes 0 to 4. Three padding bytes align
// agc to 8, and adsbMode at 28 ends the 32-byte record.
struct sdrplay_api_ControlParamsT {
  sdrplay_api_DcOffsetT dcOffset;
  sdrplay_api_DecimationT decimation;
  sdrplay_api_AgcT agc;
  sdrplay_api_AdsbModeT adsbMode;
};

struct sdrplay_api_Rsp1aTunerParamsT {
  unsigned char biasTEnable;
};

struct sdrplay_api_Rsp2TunerParamsT {
  unsigned char biasTEnable;
  sdrplay_api_Rsp2_AmPortSelectT amPortSel;
  sdrplay_api_Rsp2_AntennaSelectT antennaSel;
  unsigned char rfNotchEnable;
};

struct sdrplay_api_RspDuo_ResetSlaveFlagsT {
  unsigned char resetGainUpdate;
  unsigned char resetRfUpdate;
};

struct sdrplay_api_RspDuoTunerParamsT {
  unsigned char biasTEnable;
  sdrplay_api_RspDuo_AmPortSelectT tuner1AmPortSel;
  unsigned char tuner1AmNotchEnable;
  unsigned char rfNotchEnable;
  unsigned char rfDabNotchEnable;
  sdrplay_api_RspDuo_ResetSlaveFlagsT resetSlaveFlags;  // 3.14 on; padding before
};

struct sdrplay_api_RspDxTunerParamsT {
  sdrplay_api_RspDx_HdrModeBwT hdrBw;  // at byte 136 of the channel before 3.14
};

// The settings of one tuner.
struct sdrplay_api_RxChannelParamsT {
  sdrplay_api_TunerParamsT tunerParams;
  sdrplay_api_ControlParamsT ctrlParams;
  sdrplay_api_Rsp1aTunerParamsT rsp1aTunerParams;
  sdrplay_api_Rsp2TunerParamsT rsp2TunerParams;
  sdrplay_api_RspDuoTunerParamsT rspDuoTunerParams;
  sdrplay_api_RspDxTunerParamsT rspDxTunerParams;
};

// A selected device's settings, owned by the API and written in place; rxChannelB is null
// on single-tuner devices.
struct sdrplay_api_DeviceParamsT {
  sdrplay_api_DevParamsT* devParams;
  sdrplay_api_RxChannelParamsT* rxChannelA;
  sdrplay_api_RxChannelParamsT* rxChannelB;
};

// Details the stream and event callbacks receive; the program does not read them.
struct sdrplay_api_StreamCbParamsT {
  unsigned int firstSampleNum;
  int grChanged;
  int rfChanged;
  int fsChanged;
  unsigned int numSamples;
};

struct sdrplay_api_GainCbParamT {
  unsigned int gRdB;
  unsigned int lnaGRdB;
  double currGain;
};

struct sdrplay_api_PowerOverloadCbParamT {
  sdrplay_api_PowerOverloadCbEventIdT powerOverloadChangeType;
};

struct sdrplay_api_RspDuoModeCbParamT {
  sdrplay_api_RspDuoModeCbEventIdT modeChangeType;
};

// The event id says which member holds data: gainParams for GainChange, powerOverloadParams for
// PowerOverloadChange, rspDuoModeParams for RspDuoModeChange.
union sdrplay_api_EventParamsT {
  sdrplay_api_GainCbParamT gainParams;
  sdrplay_api_PowerOverloadCbParamT powerOverloadParams;
  sdrplay_api_RspDuoModeCbParamT rspDuoModeParams;
};

using sdrplay_api_StreamCallback_t = void (*)(short* xi, short* xq,
                                              sdrplay_api_StreamCbParamsT* params,
                                              unsigned int numSamples, unsigned int reset,
                                              void* cbContext);
using sdrplay_api_EventCallback_t = void (*)(sdrplay_api_EventT eventId,
                                             sdrplay_api_TunerSelectT tuner,
                                             sdrplay_api_EventParamsT* params, void* cbContext);

// Passed to Init together with one context pointer, which each callback receives back as
// cbContext.
struct sdrplay_api_CallbackFnsT {
  sdrplay_api_StreamCallback_t StreamACbFn;
  sdrplay_api_StreamCallback_t StreamBCbFn;
  sdrplay_api_EventCallback_t EventCbFn;
};

// What the API remembers about its last failure for a device (library storage).
struct sdrplay_api_ErrorInfoT {
  char file[256];
  char function[256];
  int line;
  char message[1024];
};

// The entry points' types.
using sdrplay_api_Open_t = sdrplay_api_ErrT (*)();
using sdrplay_api_ApiVersion_t = sdrplay_api_ErrT (*)(float* apiVer);
using sdrplay_api_LockDeviceApi_t = sdrplay_api_ErrT (*)();
using sdrplay_api_UnlockDeviceApi_t = sdrplay_api_ErrT (*)();
using sdrplay_api_GetDevices_t = sdrplay_api_ErrT (*)(sdrplay_api_DeviceT* devices,
                                                      unsigned int* numDevs, unsigned int maxDevs);
using sdrplay_api_SelectDevice_t = sdrplay_api_ErrT (*)(sdrplay_api_DeviceT* device);
using sdrplay_api_ReleaseDevice_t = sdrplay_api_ErrT (*)(sdrplay_api_DeviceT* device);
using sdrplay_api_GetErrorString_t = const char* (*)(sdrplay_api_ErrT err);
using sdrplay_api_GetDeviceParams_t =
    sdrplay_api_ErrT (*)(sdrplay_api_HandleT dev, sdrplay_api_DeviceParamsT** deviceParams);
using sdrplay_api_Init_t = sdrplay_api_ErrT (*)(sdrplay_api_HandleT dev,
                                                sdrplay_api_CallbackFnsT* callbackFns,
                                                void* cbContext);
using sdrplay_api_Uninit_t = sdrplay_api_ErrT (*)(sdrplay_api_HandleT dev);
using sdrplay_api_Update_t =
    sdrplay_api_ErrT (*)(sdrplay_api_HandleT dev, sdrplay_api_TunerSelectT tuner,
                         sdrplay_api_ReasonForUpdateT reasonForUpdate,
                         sdrplay_api_ReasonForUpdateExtension1T reasonExt1);
using sdrplay_api_GetLastError_t = sdrplay_api_ErrorInfoT* (*)(sdrplay_api_DeviceT* device);

// The library's layout, as it is on x86-64.
namespace sdrplay_layout {

// True only when a type is exactly 4 bytes and 4-aligned, the size the library uses for each of
// the enum fields listed below.
template <typename T>
constexpr bool is_4_byte_enum = sizeof(T) == 4 && alignof(T) == 4;
// A compiler setting that shrank enums would move fields in most records below; this check stops
// the build before any offset check does.
static_assert(is_4_byte_enum<sdrplay_api_ErrT> && is_4_byte_enum<sdrplay_api_TunerSelectT> &&
              is_4_byte_enum<sdrplay_api_RspDuoModeT> &&
              is_4_byte_enum<sdrplay_api_ReasonForUpdateT> &&
              is_4_byte_enum<sdrplay_api_ReasonForUpdateExtension1T> &&
              is_4_byte_enum<sdrplay_api_EventT> && is_4_byte_enum<sdrplay_api_Bw_MHzT> &&
              is_4_byte_enum<sdrplay_api_If_kHzT> && is_4_byte_enum<sdrplay_api_LoModeT> &&
              is_4_byte_enum<sdrplay_api_MinGainReductionT> &&
              is_4_byte_enum<sdrplay_api_AgcControlT> &&
              is_4_byte_enum<sdrplay_api_Rsp2_AmPortSelectT> &&
              is_4_byte_enum<sdrplay_api_Rsp2_AntennaSelectT> &&
              is_4_byte_enum<sdrplay_api_RspDuo_AmPortSelectT> &&
              is_4_byte_enum<sdrplay_api_RspDx_AntennaSelectT>);
// Every record below assumes 8-byte handles and function pointers, for example dev at offset 88 of
// DeviceT, so a 32-bit build stops here.
static_assert(sizeof(sdrplay_api_HandleT) == 8 && sizeof(void (*)()) == 8,
              "the records are laid out for 64-bit pointers");

// Checks size and alignment together. A record with the right size but the wrong alignment would
// still shift the fields of any record that contains it.
template <typename T, std::size_t Size, std::size_t Align>
constexpr bool sized = sizeof(T) == Size && alignof(T) == Align;

// SerNo fills bytes 0 to 63 and hwVer sits at 64. Three padding bytes bring tuner to 68,
// rspDuoMode follows at 72 and valid at 76. Three more padding bytes bring the double to 80 and
// dev to 88, 96 bytes in all.
static_assert(sized<sdrplay_api_DeviceT, 96, 8>);
static_assert(offsetof(sdrplay_api_DeviceT, SerNo) == 0);
static_assert(offsetof(sdrplay_api_DeviceT, hwVer) == 64);
static_assert(offsetof(sdrplay_api_DeviceT, tuner) == 68);
static_assert(offsetof(sdrplay_api_DeviceT, rspDuoMode) == 72);
// valid sits in bytes that are otherwise padding before the double, so declaring it moves no later
// field: rspDuoSampleFreq stays at 80 either way.
static_assert(offsetof(sdrplay_api_DeviceT, valid) == 76);
static_assert(offsetof(sdrplay_api_DeviceT, rspDuoSampleFreq) == 80);
static_assert(offsetof(sdrplay_api_DeviceT, dev) == 88);

static_assert(sized<sdrplay_api_DeviceParamsT, 24, 8>);
static_assert(offsetof(sdrplay_api_DeviceParamsT, devParams) == 0);
static_assert(offsetof(sdrplay_api_DeviceParamsT, rxChannelA) == 8);
static_assert(offsetof(sdrplay_api_DeviceParamsT, rxChannelB) == 16);

// The double fills bytes 0 to 7, the two flag bytes take 8 and 9, and six padding bytes make the
// size a multiple of 8.
static_assert(sized<sdrplay_api_FsFreqT, 16, 8>);
static_assert(sized<sdrplay_api_SyncUpdateT, 8, 4>);
static_assert(sized<sdrplay_api_ResetFlagsT, 3, 1>);
static_assert(sized<sdrplay_api_Rsp1aParamsT, 2, 1>);
static_assert(sized<sdrplay_api_Rsp2ParamsT, 1, 1>);
static_assert(sized<sdrplay_api_RspDuoParamsT, 4, 4>);
static_assert(sized<sdrplay_api_RspDxParamsT, 12, 4>);
// The 8-byte ppm is followed by fsFreq from 8 to 23, syncUpdate from 24 to 31 and resetFlags from
// 32 to 34. One padding byte puts mode at 36 and samplesPerPkt at 40, and the device-family
// records fill bytes 44 to 63.
static_assert(sized<sdrplay_api_DevParamsT, 64, 8>);
static_assert(offsetof(sdrplay_api_DevParamsT, ppm) == 0);
// fsHz is the first field of fsFreq, so the two offsets add to 8, right after ppm.
static_assert(offsetof(sdrplay_api_DevParamsT, fsFreq) + offsetof(sdrplay_api_FsFreqT, fsHz) == 8);
static_assert(offsetof(sdrplay_api_DevParamsT, syncUpdate) == 24);
static_assert(offsetof(sdrplay_api_DevParamsT, resetFlags) == 32);
// resetFlags ends at byte 34, so one padding byte puts the 4-byte mode at 36.
static_assert(offsetof(sdrplay_api_DevParamsT, mode) == 36);
static_assert(offsetof(sdrplay_api_DevParamsT, samplesPerPkt) == 40);
static_assert(offsetof(sdrplay_api_DevParamsT, rsp1aParams) == 44);
static_assert(offsetof(sdrplay_api_DevParamsT, rsp2Params) == 46);
// rsp1aParams takes bytes 44 and 45 and rsp2Params takes 46. One padding byte then aligns the int
// inside rspDuoParams to 48.
static_assert(offsetof(sdrplay_api_DevParamsT, rspDuoParams) == 48);
static_assert(offsetof(sdrplay_api_DevParamsT, rspDxParams) == 52);
// hdrEnable is at 0 and biasTEnable at 1. Two padding bytes put antennaSel at 4, and the two notch
// bytes at 8 and 9 are padded to 12.
static_assert(offsetof(sdrplay_api_RspDxParamsT, biasTEnable) == 1);
static_assert(offsetof(sdrplay_api_RspDxParamsT, antennaSel) == 4);
static_assert(offsetof(sdrplay_api_RspDxParamsT, rfNotchEnable) == 8);

static_assert(sized<sdrplay_api_GainValuesT, 12, 4>);
// 24 bytes: gRdB 4, two flag bytes, 2 padding bytes, minGr 4, and three floats of 4 bytes each.
static_assert(sized<sdrplay_api_GainT, 24, 4>);
static_assert(sized<sdrplay_api_RfFreqT, 16, 8>);
static_assert(sized<sdrplay_api_DcOffsetTunerT, 12, 4>);
// 72 bytes, with alignment 8 taken from the doubles inside rfFreq.
static_assert(sized<sdrplay_api_TunerParamsT, 72, 8>);
static_assert(sized<sdrplay_api_DcOffsetT, 2, 1>);
static_assert(sized<sdrplay_api_DecimationT, 3, 1>);
static_assert(sized<sdrplay_api_AgcT, 20, 4>);
// 2 + 3 bytes, 3 padding bytes, agc's 20 and adsbMode's 4 give 32, aligned to 4 by agc's ints.
static_assert(sized<sdrplay_api_ControlParamsT, 32, 4>);
static_assert(sized<sdrplay_api_Rsp1aTunerParamsT, 1, 1>);
static_assert(sized<sdrplay_api_Rsp2TunerParamsT, 16, 4>);
static_assert(sized<sdrplay_api_RspDuo_ResetSlaveFlagsT, 2, 1>);
static_assert(sized<sdrplay_api_RspDuoTunerParamsT, 16, 4>);
static_assert(sized<sdrplay_api_RspDxTunerParamsT, 4, 4>);
// tunerParams 72 + ctrlParams 32 = 104. The rsp1a byte sits at 104, padding runs to 108, rsp2
// fills 16 bytes to 124, rspDuo 16 to 140 and rspDx 4 to 144, a multiple of the channel's
// alignment of 8.
static_assert(sized<sdrplay_api_RxChannelParamsT, 144, 8>);

// Channel fields by their offset from the start of the channel record.
using Channel = sdrplay_api_RxChannelParamsT;
// These sums state each field's place within the whole 144-byte channel record rather than inside
// its sub-record.
constexpr std::size_t TUNER = offsetof(Channel, tunerParams);
constexpr std::size_t GAIN = TUNER + offsetof(sdrplay_api_TunerParamsT, gain);
constexpr std::size_t CTRL = offsetof(Channel, ctrlParams);
constexpr std::size_t AGC = CTRL + offsetof(sdrplay_api_ControlParamsT, agc);
constexpr std::size_t RSP2 = offsetof(Channel, rsp2TunerParams);
constexpr std::size_t DUO = offsetof(Channel, rspDuoTunerParams);
static_assert(TUNER + offsetof(sdrplay_api_TunerParamsT, bwType) == 0);
static_assert(TUNER + offsetof(sdrplay_api_TunerParamsT, ifType) == 4);
static_assert(TUNER + offsetof(sdrplay_api_TunerParamsT, loMode) == 8);
// gRdB is the first field of gain, so the gain record and its gRdB both start at 12, right after
// the three 4-byte tuner enums.
static_assert(GAIN == 12 && GAIN + offsetof(sdrplay_api_GainT, gRdB) == 12);
static_assert(GAIN + offsetof(sdrplay_api_GainT, LNAstate) == 16);
static_assert(GAIN + offsetof(sdrplay_api_GainT, minGr) == 20);
static_assert(GAIN + offsetof(sdrplay_api_GainT, gainVals) == 24);
// rfFreq starts at 40 rather than 36 because its double needs 8-byte alignment once gain ends at
// byte 35.
static_assert(TUNER + offsetof(sdrplay_api_TunerParamsT, rfFreq) +
                  offsetof(sdrplay_api_RfFreqT, rfHz) ==
              40);
static_assert(TUNER + offsetof(sdrplay_api_TunerParamsT, dcOffsetTuner) == 56);
// tunerParams starts at 0 and is 72 bytes, so ctrlParams follows directly at 72.
static_assert(CTRL == 72);
static_assert(CTRL + offsetof(sdrplay_api_ControlParamsT, dcOffset) +
                  offsetof(sdrplay_api_DcOffsetT, IQenable) ==
              73);
// decimation follows the 2-byte dcOffset at 74, so decimationFactor, its second byte, is at 75.
static_assert(CTRL + offsetof(sdrplay_api_ControlParamsT, decimation) +
                  offsetof(sdrplay_api_DecimationT, decimationFactor) ==
              75);
// agc sits at 72 + 8 = 80, after three padding bytes behind decimation. setPoint_dBfs follows the
// 4-byte enable at 84.
static_assert(AGC == 80 && AGC + offsetof(sdrplay_api_AgcT, setPoint_dBfs) == 84);
static_assert(AGC + offsetof(sdrplay_api_AgcT, syncUpdate) == 96);
static_assert(CTRL + offsetof(sdrplay_api_ControlParamsT, adsbMode) == 100);
// rsp1aTunerParams starts right after the 32-byte ctrlParams (72 + 32 = 104).
static_assert(offsetof(Channel, rsp1aTunerParams) == 104);
// Three padding bytes after the rsp1a byte put rsp2TunerParams at 108. Its biasTEnable byte and
// three more padding bytes put amPortSel at 112.
static_assert(RSP2 == 108 && RSP2 + offsetof(sdrplay_api_Rsp2TunerParamsT, amPortSel) == 112);
static_assert(RSP2 + offsetof(sdrplay_api_Rsp2TunerParamsT, antennaSel) == 116);
static_assert(RSP2 + offsetof(sdrplay_api_Rsp2TunerParamsT, rfNotchEnable) == 120);
// rspDuoTunerParams follows the 16-byte rsp2 record at 108 + 16 = 124, and tuner1AmPortSel sits 4
// bytes into it.
static_assert(DUO == 124 && DUO + offsetof(sdrplay_api_RspDuoTunerParamsT, tuner1AmPortSel) == 128);
static_assert(DUO + offsetof(sdrplay_api_RspDuoTunerParamsT, rfDabNotchEnable) == 134);
// resetSlaveFlags takes bytes 135 and 136, which are padding in a library without the field, so
// declaring it shifts nothing after it.
static_assert(DUO + offsetof(sdrplay_api_RspDuoTunerParamsT, resetSlaveFlags) == 135);
static_assert(offsetof(Channel, rspDxTunerParams) == 140);

static_assert(sized<sdrplay_api_CallbackFnsT, 24, 8>);
static_assert(offsetof(sdrplay_api_CallbackFnsT, StreamACbFn) == 0);
static_assert(offsetof(sdrplay_api_CallbackFnsT, StreamBCbFn) == 8);
static_assert(offsetof(sdrplay_api_CallbackFnsT, EventCbFn) == 16);

// Five 4-byte fields, so the last, numSamples, is at 16.
static_assert(sized<sdrplay_api_StreamCbParamsT, 20, 4>);
static_assert(offsetof(sdrplay_api_StreamCbParamsT, numSamples) == 16);
static_assert(sized<sdrplay_api_GainCbParamT, 16, 8>);
// A union takes the size and alignment of its largest member, the 16-byte, 8-aligned gainParams
// (two unsigned ints and a double).
static_assert(sized<sdrplay_api_EventParamsT, 16, 8>);

// 256 + 256 bytes of text put line at 512, message follows at 516, and 516 + 1024 gives 1540 with
// no tail padding at alignment 4.
static_assert(sized<sdrplay_api_ErrorInfoT, 1540, 4>);
static_assert(offsetof(sdrplay_api_ErrorInfoT, function) == 256);
static_assert(offsetof(sdrplay_api_ErrorInfoT, line) == 512);
static_assert(offsetof(sdrplay_api_ErrorInfoT, message) == 516);

}  // namespace sdrplay_layout

}  // namespace tarnvik
