#pragma once

// The SDRplay API 3.x as this program uses it: the entry points it resolves at run time,
// the records it passes through them and the constants it writes. Only what the program
// reads or writes is declared.

namespace tarnvik {

using sdrplay_api_HandleT = void*;

// Result codes; any other value is an API error the API can name.
enum sdrplay_api_ErrT {
  sdrplay_api_Success = 0,
  sdrplay_api_Fail = 1,
  sdrplay_api_GainUpdateError = 4,  // an earlier gain update is still being applied
  sdrplay_api_RfUpdateError = 5,    // an earlier frequency update is still being applied
  sdrplay_api_FsUpdateError = 6,    // an earlier sample-rate update is still being applied
};

enum sdrplay_api_TunerSelectT {
  sdrplay_api_Tuner_Neither = 0,
  sdrplay_api_Tuner_A = 1,
  sdrplay_api_Tuner_B = 2,
};

enum sdrplay_api_RspDuoModeT {
  sdrplay_api_RspDuoMode_Unknown = 0,
  sdrplay_api_RspDuoMode_Single_Tuner = 1,
};

// Reasons given to sdrplay_api_Update for the fields that changed; they combine by "or".
enum sdrplay_api_ReasonForUpdateT {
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
};

enum sdrplay_api_ReasonForUpdateExtension1T {
  sdrplay_api_Update_Ext1_None = 0,
  sdrplay_api_Update_RspDx_BiasTControl = 0x2,
  sdrplay_api_Update_RspDx_AntennaControl = 0x4,
};

enum sdrplay_api_EventT {
  sdrplay_api_GainChange = 0,
  sdrplay_api_PowerOverloadChange = 1,
};

enum sdrplay_api_Bw_MHzT {
  sdrplay_api_BW_1_536 = 1536,
  sdrplay_api_BW_5_000 = 5000,
  sdrplay_api_BW_6_000 = 6000,
  sdrplay_api_BW_7_000 = 7000,
  sdrplay_api_BW_8_000 = 8000,
};

enum sdrplay_api_If_kHzT { sdrplay_api_IF_Zero = 0 };

enum sdrplay_api_LoModeT { sdrplay_api_LO_Auto = 1 };

enum sdrplay_api_MinGainReductionT { sdrplay_api_NORMAL_MIN_GR = 20 };

enum sdrplay_api_AgcControlT {
  sdrplay_api_AGC_DISABLE = 0,
  sdrplay_api_AGC_50HZ = 2,
};

enum sdrplay_api_Rsp2_AmPortSelectT {
  sdrplay_api_Rsp2_AMPORT_2 = 0,
  sdrplay_api_Rsp2_AMPORT_1 = 1,
};

enum sdrplay_api_Rsp2_AntennaSelectT {
  sdrplay_api_Rsp2_ANTENNA_A = 5,
  sdrplay_api_Rsp2_ANTENNA_B = 6,
};

enum sdrplay_api_RspDx_AntennaSelectT {
  sdrplay_api_RspDx_ANTENNA_A = 0,
  sdrplay_api_RspDx_ANTENNA_B = 1,
  sdrplay_api_RspDx_ANTENNA_C = 2,
};

// One attached RSP as sdrplay_api_GetDevices lists it; handed back whole to select it.
struct sdrplay_api_DeviceT {
  char SerNo[64];       // zero-terminated serial number
  unsigned char hwVer;  // the model
  sdrplay_api_TunerSelectT tuner;
  sdrplay_api_RspDuoModeT rspDuoMode;
  sdrplay_api_HandleT dev;  // filled in when the device is selected
};

struct sdrplay_api_FsFreqT {
  double fsHz;
};

struct sdrplay_api_RspDxParamsT {
  unsigned char biasTEnable;
  sdrplay_api_RspDx_AntennaSelectT antennaSel;
};

struct sdrplay_api_DevParamsT {
  double ppm;
  sdrplay_api_FsFreqT fsFreq;
  sdrplay_api_RspDxParamsT rspDxParams;
};

struct sdrplay_api_GainT {
  int gRdB;
  unsigned char LNAstate;
  sdrplay_api_MinGainReductionT minGr;
};

struct sdrplay_api_RfFreqT {
  double rfHz;
};

struct sdrplay_api_TunerParamsT {
  sdrplay_api_Bw_MHzT bwType;
  sdrplay_api_If_kHzT ifType;
  sdrplay_api_LoModeT loMode;
  sdrplay_api_GainT gain;
  sdrplay_api_RfFreqT rfFreq;
};

struct sdrplay_api_DcOffsetT {
  unsigned char DCenable;
  unsigned char IQenable;
};

struct sdrplay_api_DecimationT {
  unsigned char enable;
  unsigned char decimationFactor;
};

struct sdrplay_api_AgcT {
  sdrplay_api_AgcControlT enable;
  int setPoint_dBfs;
};

struct sdrplay_api_ControlParamsT {
  sdrplay_api_DcOffsetT dcOffset;
  sdrplay_api_DecimationT decimation;
  sdrplay_api_AgcT agc;
};

struct sdrplay_api_Rsp1aTunerParamsT {
  unsigned char biasTEnable;
};

struct sdrplay_api_Rsp2TunerParamsT {
  unsigned char biasTEnable;
  sdrplay_api_Rsp2_AmPortSelectT amPortSel;
  sdrplay_api_Rsp2_AntennaSelectT antennaSel;
};

struct sdrplay_api_RspDuoTunerParamsT {
  unsigned char biasTEnable;
  int tuner1AmPortSel;  // 1 selects the AM port of tuner 1
};

// The settings of one tuner.
struct sdrplay_api_RxChannelParamsT {
  sdrplay_api_TunerParamsT tunerParams;
  sdrplay_api_ControlParamsT ctrlParams;
  sdrplay_api_Rsp1aTunerParamsT rsp1aTunerParams;
  sdrplay_api_Rsp2TunerParamsT rsp2TunerParams;
  sdrplay_api_RspDuoTunerParamsT rspDuoTunerParams;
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
  unsigned int numSamples;
};

struct sdrplay_api_EventParamsT {
  int value;
};

using sdrplay_api_StreamCallback_t = void (*)(short* xi, short* xq,
                                              sdrplay_api_StreamCbParamsT* params,
                                              unsigned int numSamples, unsigned int reset,
                                              void* cbContext);
using sdrplay_api_EventCallback_t = void (*)(sdrplay_api_EventT eventId,
                                             sdrplay_api_TunerSelectT tuner,
                                             sdrplay_api_EventParamsT* params, void* cbContext);

struct sdrplay_api_CallbackFnsT {
  sdrplay_api_StreamCallback_t StreamACbFn;
  sdrplay_api_StreamCallback_t StreamBCbFn;
  sdrplay_api_EventCallback_t EventCbFn;
};

// What the API remembers about its last failure for a device.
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

}  // namespace tarnvik
