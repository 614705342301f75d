/*
 * Runs the set-up as a chain in which the first step to fail picks its text and skips the rest, so
 * one exit reports it and then the notice. The primary buffer serves only to set the output
 * format. Only a device that passed every step is handed to the movies.
 */
#include "sound/CqSndDevice.h"

#include "core/base.h"
#include "core/qgapp.h"
#include "sound/mpeg.h"

bool CqSndDevice::SetUpDevice(bool created, IDirectSound* ds, IDirectSoundBuffer*& primary, const SetUpTexts& texts) {
    const AppConfig& c = qgapp.Config;
    const char* failed = nullptr;
    if (!created) {
        failed = texts.create;
    } else if (FAILED(ds->SetCooperativeLevel(qgapp.hWnd, DSSCL_PRIORITY))) {
        failed = texts.cooperative;
    } else {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        if (FAILED(ds->CreateSoundBuffer(&desc, &primary, nullptr))) {
            // Null keeps the caller's release from stopping a buffer that was not made.
            primary = nullptr;
            failed = texts.primary;
        } else {
            WAVEFORMATEX f{};
            f.wFormatTag = WAVE_FORMAT_PCM;
            f.nChannels = static_cast<WORD>(c.nPcmChannel);
            f.nSamplesPerSec = static_cast<DWORD>(c.nPcmRate);
            f.wBitsPerSample = static_cast<WORD>(c.nPcmBit);
            // 16 bits on 2 channels give 16 / 8 * 2 = 4 bytes a block; at 44100 Hz that makes
            // 176400 bytes a second.
            f.nBlockAlign = static_cast<WORD>(static_cast<int64_t>(c.nPcmBit / 8) * c.nPcmChannel);
            f.nAvgBytesPerSec = static_cast<DWORD>(f.nBlockAlign) * static_cast<DWORD>(c.nPcmRate);
            f.cbSize = 0;
            if (FAILED(primary->SetFormat(&f))) failed = texts.format;
        }
    }
    if (failed) {
        ErrorBox("%s", failed);
        ErrorBox("%s", texts.unavailable);
        return false;
    }
    primary->Release();
    primary = nullptr;
    mpegInit();
    DsSetSoundDevice(ds);  // movies play their sound through it
    return true;
}
