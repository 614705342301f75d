// The raster filters of an image (mosaic, wave, blur, directional blur, pattern mask and
// wrap-around scroll) animated by a rectangle tween and a value tween, and the preset
// effects that chain two filters around a picture swap.
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "core/CqTween.h"

class CqDOGr;

// Filter numbers (attr bits 12-15) and their messages 75 to 80.
enum : int32_t {
    GF_MOSAIC = 1,
    GF_WAVE = 2,
    GF_BLUR = 3,
    GF_DIRBLUR = 4,
    GF_MASK = 5,
    GF_SCROLL = 6,
};
constexpr int DM_FILTER_FIRST = 75;
constexpr int DM_FILTER_LAST = 80;
// Option bits in the attribute word.
enum : uint32_t {
    GF_EDGE_MASK = 0x30000,
    GF_EDGE_CLEAR = 0x0,
    GF_EDGE_EXTEND = 0x10000,
    GF_EDGE_WRAP = 0x20000,
    GF_EDGE_NONE = 0x30000,
    GF_KIND_MASK = 0xF00000,   // wave kind, mask pattern set
    GF_KIND_RANDOM = 0x100000,
    GF_KIND_MEDIUM = 0x100000,
};
constexpr int32_t GF_MASK_LEVELS = 32;

class CqGrFilter {
public:
    CqGrFilter();
    ~CqGrFilter();
    CqGrFilter(const CqGrFilter&) = delete;
    CqGrFilter& operator=(const CqGrFilter&) = delete;

    // Messages 75 to 80.
    void Start(CqDOGr& image, int code, const CqObjParam& block);
    // One frame of the running filter, and of the preset effect.
    void Step(CqDOGr& image);
    void StepEffect(CqDOGr& image);
    // Frees the mask frames and the scroll position.
    void Reset();
    CqTween& Values() { return values_; }

    // The four pixel effects on a rectangle of a buffer of the given pitch (rect inside it);
    // source is the unfiltered picture at the same place.
    static void Mosaic(uint32_t* pixels, int32_t pitch, const int32_t rect[4], int32_t size);
    static void Blur(uint32_t* pixels, const uint32_t* source, int32_t pitch, const int32_t rect[4], int32_t radius);
    static void DirBlur(uint32_t* pixels, const uint32_t* source, int32_t pitch, const int32_t rect[4],
                        int32_t distance, uint32_t mask);
    // Per-line offsets d[0..height) by the wave values and kind; step is the tween's step.
    static void WaveOffsets(int32_t* d, const int32_t rect[4], const float* v, int32_t step, uint32_t kind);
    static void ShiftLines(uint32_t* pixels, int32_t pitch, const int32_t rect[4], const int32_t* d, uint32_t edge);

private:
    bool LoadMask(int32_t pattern, uint32_t set);
    void ApplyMask(CqDOGr& image, const int32_t rect[4], int32_t pattern, int32_t level, uint32_t set);
    void Scroll(CqDOGr& image, const int32_t rect[4], const float* v);
    void End(CqDOGr& image, const int32_t rect[4]);

    CqTween rect_;
    CqTween values_;
    float* scroll_ = nullptr;    // x, y while a scroll runs
    uint32_t* frames_ = nullptr;  // 32 alpha frames of the mask pattern
    int32_t frameW_ = 0, frameH_ = 0;
};
