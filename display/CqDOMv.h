// Display type 6: a movie played by a filter graph into a video window over the main
// window's client area. While a movie holds the screen the device neither clears nor presents.
#pragma once
#include "core/CqObj.h"
#include "platform/dshow/dshow.h"

// Flags word of a movie.
constexpr uint32_t MV_PLAYING = 0x1;
constexpr uint32_t MV_PAUSED = 0x2;
constexpr uint32_t MV_DELETE = 0x8;
constexpr uint32_t MV_LOOP = 0x800;
constexpr uint32_t MV_CLICK_STOPS = 0x200000;
constexpr uint32_t DK_MOVIE = 0x0B000000u;

class CqDOMv : public CqObj {
public:
    // createAnswersOne: the create message answers 1 whether or not the movie plays (the simple
    // edition's), instead of the creation's result.
    explicit CqDOMv(bool createAnswersOne = false) : createAnswersOne_(createAnswersOne) {}
    ~CqDOMv() override;

    int32_t Message(int code, CqObjParam* block) override;

    // Plays the file (tried as given, then under the data path); false after an error box,
    // with everything released.
    bool Create(const char* file, uint32_t flags);
    void Release();
    void Pause(bool on);
    // False when the movie is over (ended, clicked away or stopped).
    bool Update();

    // How many movies keep the device from clearing and presenting.
    static int ScreenHolders();

private:
    void HoldScreen();
    void FreeScreen();

    IGraphBuilder* m_pGB = nullptr;
    IMediaControl* m_pMC = nullptr;
    IVideoWindow* m_pVW = nullptr;
    IMediaEventEx* m_pME = nullptr;
    IMediaSeeking* m_pMS = nullptr;
    bool holdsScreen_ = false;
    bool createAnswersOne_;
};
