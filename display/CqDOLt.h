// Display type 8, the light: one of the device's eight lights, or its ambient colour,
// written to the device whenever one of its tracks moved.
#pragma once
#include "core/CqObj.h"
#include "display/CqDOCam.h"

constexpr uint32_t DK_LIGHT = 0x0A000000u;
enum : uint32_t { LIGHT_POINT = 1, LIGHT_SPOT = 2, LIGHT_DIRECTIONAL = 3, LIGHT_AMBIENT = 4 };

class CqDOLt : public CqObj {
public:
    CqDOLt();
    ~CqDOLt() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override {}
    bool DevRestore(int mode) override;

    int32_t Slot() const { return slot_; }
    CqEyeNode* Node() { return node_; }
    // Whether the process-wide slot is taken (tests).
    static bool SlotInUse(int32_t slot);

private:
    int32_t Create(const CqObjParam* b);
    int32_t Update();
    void Apply();

    CqEyeNode* node_;
    int32_t slot_ = -1;
};
