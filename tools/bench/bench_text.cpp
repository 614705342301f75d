// Glyphs typed per second by the text layer into a 600 x 120 message surface (headless host),
// with and without the smooth-edge mode, and with a font width that stretches every glyph.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/app.h"
#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "display/CqMsgText.h"
#include "platform/host/testing.h"

namespace {

struct Page {
    Page(uint32_t mode, int32_t fontWidth) {
        host::test::Reset();
        std::memset(&qgapp, 0, sizeof qgapp);
        DefaultSettings(&qgapp.Config);
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.dwFlags = SF_WINDOWED;
        qgapp.nFrameMode = 1;
        qgapp.nTextSpeed = 1;
        LOGFONTA& lf = qgapp.lfText;
        lf.lfHeight = 20;
        lf.lfWidth = fontWidth;
        lf.lfCharSet = SHIFTJIS_CHARSET;
        std::strcpy(lf.lfFaceName, "\x82l\x82r \x83S\x83V\x83" "b\x83N");
        disp = new CqDisp;
        qgapp.pDisp = disp;
        disp->Initialize();
        disp->CreateImage(1, 600, 120, GR_COPY_TEXTURE);
        layer.Initialize(600, 120);
        layer.SetOutput(1);
        layer.SetMode(mode);
        // 30 characters a line, four lines: one page.
        for (int i = 0; i < 120; ++i) text += "\x82\xa0";
    }
    ~Page() {
        layer.Release();
        delete disp;
        qgapp.pDisp = nullptr;
    }
    CqDisp* disp;
    CqMsgText layer;
    std::string text;
};

void Type(benchmark::State& state, uint32_t mode, int32_t fontWidth) {
    Page page(mode, fontWidth);
    for (auto _ : state) {
        page.layer.SetText(page.text.c_str(), false);
        page.layer.Step();
    }
    state.SetItemsProcessed(state.iterations() * 120);
    state.SetLabel("glyphs");
}

void BM_TypePage(benchmark::State& state) { Type(state, 0, 10); }
void BM_TypePageSmooth(benchmark::State& state) { Type(state, MT_SMOOTH, 10); }
void BM_TypePageStretched(benchmark::State& state) { Type(state, 0, 8); }
BENCHMARK(BM_TypePage);
BENCHMARK(BM_TypePageSmooth);
BENCHMARK(BM_TypePageStretched);

}  // namespace

BENCHMARK_MAIN();
