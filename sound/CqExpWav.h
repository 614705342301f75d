// PCM wave entries, read straight through a read window of the archive file.
#pragma once
#include "sound/CqExp.h"

class CqArc;

class CqExpWav : public CqExp {
public:
    CqExpWav() = default;
    ~CqExpWav() override;

    bool Create(const char* name, int32_t number) override;
    void Release() override;
    int32_t Read(int32_t position, int32_t bytes, void* dest, int32_t* reported, int loop) override;

private:
    CqArc* arc_ = nullptr;
};
