// The display facade: the only door to the display. It owns the display table and the
// device, and every object operation fills a zeroed parameter block and dispatches one
// display message to one id.
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "display/Cq3d8.h"
#include "display/CqDOTable.h"
#include "display/CqDispDevice.h"

class CqDOGr;

// What differs between the editions' displays: the device, and the table whose create codes
// make the objects (with their nodes and image backings).
struct CqDispEdition {
    CqDispDevice* (*makeDevice)();
    CqDOTable* (*makeTable)();
};
// The standard edition's: the Direct3D 8 device and every display type.
const CqDispEdition& StandardDisplay();

// Display messages beyond OM_RUN and OM_CREATE.
enum : int {
    DM_IMAGE_IDS = 32,
    DM_CAMERA = 33,
    DM_DEPTH = 34,
    DM_RECTS = 35,
    DM_POSITION = 36,
    DM_ROTATION = 37,
    DM_SCALE = 38,
    DM_COLOR = 39,
    DM_SHAKE = 40,
    DM_FLASH = 41,
    DM_BLINK = 42,
    DM_QUADS = 43,
    DM_CHANNEL_MODE = 45,
    DM_VERTICES = 46,
    DM_MOTION_RECORD = 47,
    DM_GET_POSITION = 48,
    DM_TRACE = 49,
    DM_FOLLOW = 50,
    DM_AIM = 51,
    DM_FOG = 52,
    DM_STOP = 54,
    DM_PAUSE = 56,
    DM_XMODEL_SLOT = 63,
    DM_PUT_PIXELS = 67,
    DM_EFFECT = 70,
    DM_XMODEL_SELECT = 70,  // the .x model's meaning of 70
    DM_RESTORE = 72,
    DM_FILL = 73,
    DM_COPY = 74,
    DM_ANIM_SLOT = 96,
    DM_MOTION_FILE = 98,
};

class CqDisp {
public:
    explicit CqDisp(const CqDispEdition& edition = StandardDisplay()) : edition_(edition) {}
    virtual ~CqDisp();
    CqDisp(const CqDisp&) = delete;
    CqDisp& operator=(const CqDisp&) = delete;

    // The table of 1024 ids and the device; false (both deleted) when the device fails.
    bool Initialize();
    void Render();
    void DevInvalidate(int mode);
    bool DXDevRestore(int mode);
    void DeleteAllObjects();
    void UpdateAll();

    CqDispDevice* GetDeviceObject() { return device_; }
    IDirect3DDevice8* GetDevice() { return device_ ? device_->GetDevice() : nullptr; }
    CqDOTable* GetTable() { return table_; }
    CqObj* GetObject(int32_t id) const;
    // The object at the id when it is an image, else null.
    CqDOGr* GetImage(int32_t id) const;
    // The id of an object of the table, -1 when it holds none.
    int32_t IdOf(const CqObj* object) const;

    int32_t Dispatch(int32_t id, int message, CqObjParam* block);

    // ---- table operations
    int32_t FindFreeId(int32_t from, int32_t to) const;
    void SwapObjects(int32_t i, int32_t j);
    bool GetObjectName(int32_t id, char* name, int32_t* number) const;
    uint32_t GetObjectAttr(int32_t id) const;
    void SetObjectAttr(int32_t id, uint32_t attr);
    uint32_t GetObjectKind(int32_t id) const;
    void SetActive(int32_t id, bool on);

    // ---- objects
    bool CreateImageFromFile(int32_t id, const char* file, int32_t number, uint32_t attr);
    bool CreateImage(int32_t id, int32_t width, int32_t height, uint32_t attr);
    int32_t CreateSprite(int32_t id, int32_t image, const int32_t src[4], const int32_t dst[4], float z,
                         uint32_t flags);
    // The movie is made only when c < 0 (a is not read).
    bool CreateMovie(int32_t id, const char* file, int32_t a, uint32_t flags, int32_t c);
    int32_t CreateCamera(int32_t id, const float v[4][4]);
    int32_t CreateLight(int32_t id, int32_t kind, const float a[4], const float b[4], const int32_t colour[4],
                        const float params[8]);
    int32_t CreateBoard(int32_t id, int32_t image, const int32_t rect[4], const float position[4],
                        const float scale[4], const float rotation[4], uint32_t flags);
    // values: count vertices of 16 floats, the first nine x, y, z, r, g, b, a, u, v.
    int32_t CreatePrim3D(int32_t id, int32_t image, const float* values, int32_t count, int32_t type,
                         const float position[4], const float scale[4], const float rotation[4], uint32_t flags);
    // .x models: a model into a slot that becomes current, a slot loaded or emptied, a slot
    // made current with its level of detail.
    bool CreateXModel(int32_t id, int32_t image, const char* file, int32_t entry, int32_t slot,
                      const float position[4], const float scale[4], const float rotation[4], uint32_t options);
    bool LoadXModelSlot(int32_t id, int32_t image, const char* file, int32_t entry, int32_t slot, uint32_t options);
    int32_t SelectXModelSlot(int32_t id, int32_t slot, int32_t detail);
    int32_t SetImageIds(int32_t id, int32_t a, int32_t b);
    int32_t SetCamera(int32_t id, int32_t camera);
    int32_t SetZ(int32_t id, float z);
    int32_t TweenRects(int32_t id, const int32_t fromSrc[4], const int32_t toSrc[4], const int32_t fromDst[4],
                       const int32_t toDst[4], int32_t frames, uint32_t mode);
    int32_t TweenPosition(int32_t id, const float v[4][4], int32_t frames, uint32_t mode);
    int32_t TweenRotation(int32_t id, const float v[4][4], int32_t frames, uint32_t mode);
    int32_t TweenScale(int32_t id, const float v[4][4], int32_t frames, uint32_t mode);
    int32_t TweenColor(int32_t id, const int32_t from[4], const int32_t to[4], int32_t frames, uint32_t mode);
    // The simple edition's forms: whole-number tuples (null: zeros) become floats with w = 0;
    // positions and centres are (x, y, z), the scale centres four words, the shake values seven.
    int32_t TweenPosition(int32_t id, const int32_t* from, const int32_t* to, const int32_t* from2, const int32_t* to2,
                          int32_t frames, uint32_t mode);
    int32_t TweenRotation(int32_t id, const float* from, const float* to, const int32_t* fromCentre,
                          const int32_t* toCentre, int32_t frames, uint32_t mode);
    int32_t TweenScale(int32_t id, const float* from, const float* to, const int32_t* fromCentre,
                       const int32_t* toCentre, int32_t frames, uint32_t mode);
    int32_t Shake(int32_t id, const int32_t* from, const int32_t* to, int32_t x, int32_t y, int32_t z);
    int32_t Shake(int32_t id, const float a[8], const float b[8], int32_t x, int32_t y, int32_t z);
    int32_t Flash(int32_t id, const int32_t a[7], const int32_t b[7], int32_t x, int32_t y, int32_t z);
    int32_t Blink(int32_t id, const int32_t a[2], const int32_t b[2], int32_t x, int32_t y, int32_t z);
    int32_t GetQuads(int32_t id, int32_t* screen, int32_t* world);
    // The position (or trace point) of the object at an id and part; zeros for an empty id.
    void GetPosition(int32_t id, int32_t part, float out[4]);
    int32_t StartTrace(int32_t id, int32_t a, int32_t b, int32_t c);
    int32_t Follow(int32_t id, int32_t target, int32_t part, const float offset[4]);
    int32_t AimAt(int32_t id, int32_t target, const float offset[4], int32_t a, int32_t b, int32_t c);
    int32_t SetFog(int32_t id, const int32_t colour[4], int32_t mode, const float params[4]);
    int32_t SetChannelMode(int32_t id, int32_t part, int32_t channel, float speed);
    int32_t StopAll(int32_t id);
    int32_t Pause(int32_t id, bool on);
    int32_t PutPixels(const uint32_t* pixels, int32_t id, const int32_t rect[4], uint32_t flags);
    int32_t StartEffect(int32_t id, int32_t source, const int32_t rect[4], int32_t effect, int32_t frames,
                        uint32_t options);
    int32_t RestoreImageRect(int32_t id, const int32_t* rect, int32_t recreate);
    int32_t FillImageRect(int32_t id, const int32_t rect[4], uint32_t colour);
    int32_t CopyImageRect(int32_t source, const int32_t src[4], int32_t destination, const int32_t dst[4],
                          uint32_t flags);
    int32_t LoadAnimSlot(int32_t id, int32_t slot, const char* file, int32_t a, int32_t b);
    int32_t SetAnimSlot(int32_t id, int32_t slot, const void* list);
    // 2D models: the file's model entry at a position (its z the depth), flags.
    bool CreateModel2D(int32_t id, int32_t image, const char* file, int32_t entry, const int32_t position[3],
                       uint32_t flags);
    // 3D models: the file's model entry at a position, scale and rotation (world units, radians).
    bool CreateModel3D(int32_t id, int32_t image, const char* file, int32_t entry, const float position[4],
                       const float scale[4], const float rotation[4], uint32_t flags);
    // A motion record (72 + 40 x keys bytes) or a motion entry of a file.
    int32_t ApplyMotionRecord(int32_t id, const void* record, int32_t n);
    bool LoadMotion(int32_t id, const char* file, int32_t entry, int32_t b);
    // MDL models and their parts.
    int32_t CreateMdlModel(int32_t id, int32_t image, const char* file, int32_t entry, const float position[4],
                           const float scale[4], const float rotation[4], uint32_t flags);
    int32_t FindEmptyPart(int32_t id);
    int32_t FindPart(int32_t id, const char* name);
    bool LoadPart(int32_t id, int32_t part, const char* file, int32_t entry, int32_t record, uint32_t attr);
    void RemovePart(int32_t id, int32_t part);
    uint32_t GetPartAttr(int32_t id, int32_t part);
    void SetPartAttr(int32_t id, int32_t part, uint32_t attr);
    int32_t GetPartParent(int32_t id, int32_t part);
    void SetPartParent(int32_t id, int32_t part, int32_t parent);
    // The name, terminated, into out of size bytes.
    void GetPartName(int32_t id, int32_t part, char* out, size_t size);
    void SetPartName(int32_t id, int32_t part, const char* name);
    void SetPartTexture(int32_t id, int32_t part, int32_t image);
    // hits receives the list (MemFree it) and count its length; false without a hit.
    bool ColliRay(int32_t id, int32_t part, const float from[4], const float to[4], void** hits, int32_t* count);
    // 2D primitives: count vertices of nine values at a stride of 16 floats, the primitive type.
    bool CreatePrim2D(int32_t id, int32_t image, const float* vertices, int32_t count, int32_t type,
                      uint32_t flags);
    int32_t TweenVertices(int32_t id, const float* from, const float* to, int32_t channels, int32_t count,
                          int32_t frames, uint32_t mode);
    // Filters: from and to rectangles, then the from and to values of each filter.
    int32_t FilterMosaic(int32_t id, const int32_t* fromRect, const int32_t* toRect, int32_t fromSize,
                         int32_t toSize, int32_t frames, uint32_t mode, uint32_t options);
    int32_t FilterWave(int32_t id, const int32_t* fromRect, const int32_t* toRect, const float* from,
                       const float* to, int32_t frames, uint32_t mode, uint32_t options);
    int32_t FilterBlur(int32_t id, const int32_t* fromRect, const int32_t* toRect, int32_t fromRadius,
                       int32_t toRadius, int32_t frames, uint32_t mode, uint32_t options);
    int32_t FilterDirBlur(int32_t id, const int32_t* fromRect, const int32_t* toRect, const int32_t* from,
                          const int32_t* to, int32_t frames, uint32_t mode, uint32_t options);
    int32_t FilterMask(int32_t id, const int32_t* fromRect, const int32_t* toRect, const int32_t* from,
                       const int32_t* to, int32_t frames, uint32_t mode, uint32_t options);
    int32_t FilterScroll(int32_t id, const int32_t* fromRect, const int32_t* toRect, const float* from,
                         const float* to, int32_t frames, uint32_t mode, uint32_t options);
    // Any message with an empty block; ret[0..7] copied to out when given; answers ret[0].
    int32_t QueryMessage(int32_t id, int message, int32_t* out);
    void SendMessageData(int32_t id, int message, const int32_t* data);
    int32_t SendMessageVectors(int32_t id, int message, const float v[4][8], const int32_t* data);

    // ---- message windows and text
    int32_t CreateMsgWin2(int32_t id, int32_t image, const int32_t rect[4], float z, uint32_t flags);
    // As CreateBoard: the window's rectangle of its board image placed in world space.
    int32_t CreateMsgWin3(int32_t id, int32_t image, const int32_t rect[4], const float position[4],
                          const float scale[4], const float rotation[4], uint32_t flags);
    int32_t SetTextFontSize(int32_t id, int32_t width, int32_t height);
    int32_t SetTextColours(int32_t id, int32_t text, int32_t back, int32_t edge);
    int32_t SetTextLayout(int32_t id, const int32_t box[4], const int32_t pen[2], const int32_t pitch[2],
                          int32_t maximum);
    int32_t AddWindowSprite(int32_t id, int32_t image, const int32_t rect[4]);
    int32_t SetTextSoundQueue(int32_t id, int32_t sequence, const int32_t* words);
    int32_t CreateBacklog(int32_t id, int32_t capacity);
    int32_t SetChoiceParams(int32_t id, int32_t base, int32_t options, int32_t before, int32_t after);
    int32_t SetPictureFont(int32_t id, int32_t image, int32_t cellWidth, int32_t cellHeight);
    // The text is not copied: it must live through the call.
    int32_t SetText(int32_t id, const char* text);
    int32_t ReplayText(int32_t id);
    int32_t ShowBacklogEntry(int32_t id, int32_t offset);
    int32_t GetBacklogCount(int32_t id);
    // text (260 bytes) and voices (8 words) may be null.
    void GetBacklogEntry(int32_t id, int32_t offset, char* text, int32_t* voices);
    void GetChoiceResult(int32_t id, int32_t out[2]);
    // text needs 1024 bytes; each output may be null.
    void GetChoice(int32_t id, int32_t index, char* text, int32_t* size, int32_t* position);

    // ---- name strings and text speeds
    void GetNameSlot(int32_t i, char* text) const;
    void SetNameSlot(int32_t i, const char* text);
    void SetTextSpeeds(const int32_t speeds[3]);
    const int32_t* GetTextSpeeds() const { return textSpeeds_; }

    // ---- save store
    bool SaveAll(uint8_t* block, size_t size) const;
    bool LoadAll(const uint8_t* block, size_t size);

    // Process-wide name strings, 32 x 80 bytes.
    static char (*NameStrings())[DISP_NAME_SIZE];

private:
    CqDispEdition edition_;
    CqDOTable* table_ = nullptr;
    CqDispDevice* device_ = nullptr;
    int32_t textSpeeds_[3] = {0, 1, 2};
};

// Copies four 32-bit words when both pointers are not null.
void CopyValues4(void* destination, const void* source);

// Installs the display rows of the system-call table and a display of the edition into
// start-up, the frame, the window's destruction, the save store and tear-down.
void InstallDisplayFacade(const CqDispEdition& edition);
// The standard edition's display.
void InstallDisplay();
