// Layout and paint of a list page with 5,000 elements: rows of text, badges and buttons;
// 5,000 shaped labels; first use of CJK glyphs; scroll containers of uniform rows.
#include "ui/layout.hpp"
#include "ui/paint.hpp"
#include "ui/text_system.hpp"
#include "util/allocator.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvane::ui;

constexpr int rows = 264;  // 19 elements per row

Element badge(std::string label, Hsla bg) {
    return div().flex().items_center().px(px(6)).h(px(20)).rounded(px(4)).bg(bg).text_xs().font_medium().child(std::move(label));
}

// The hover style and the empty click handler make each button carry the callbacks of an
// interactive element, so building and freeing them is part of the cost.
Element button(std::string id, std::string label) {
    return div().id(id).flex().items_center().justify_center().h(px(28)).px(px(10)).rounded(px(6)).border(1)
        .border_color(rgb(0xe5e5e5)).bg(white()).text_sm().child(std::move(label))
        .hover([](Element& s) { s.bg(rgb(0xf5f5f5)); })
        .on_click([](const ClickEvent&, EventContext&) {});
}

Element build_page() {
    // flex_1 with a minimum height of zero lets the list shrink to the space under the header; its
    // rows then overflow and scroll instead of stretching the page.
    Element list = div().id("list").flex_col().gap(px(4)).p(px(8)).flex_1().min_h(px(0)).overflow_y_scroll();
    for (int i = 0; i < rows; ++i) {
        // The row number goes into the texts and button ids, so they differ between rows. The
        // results need not be real values: row 263 gets the clock "12:32" and the date
        // "2026-02-263".
        const std::string n = std::to_string(i);
        std::string clock = "12:3";
        clock += n.front();
        std::string date = "2026-02-";
        date += n;
        std::string summary = "Freestyle run ";
        summary += n;
        summary += " over the old quarry with two power loops and a dive";
        std::string tricks = n;
        tricks += " tricks";
        // Rows must not shrink, or the column would squeeze all 264 into the list's height rather
        // than overflow.
        list.child(div().id("row", static_cast<uint64_t>(i)).flex_row().items_center().gap(px(8)).p(px(6)).border(1)
                       .border_color(rgb(0xe5e5e5)).rounded(rem(0.25f)).bg(white()).flex_shrink_0()
                       .child(div().w(px(72)).h(px(64)).rounded(rem(0.25f)).bg(rgb(0xd4d4d4)))
                       .child(div().flex_col().flex_1().min_w(px(0)).gap(px(2))
                                  .child(div().flex_row().gap(px(8)).text_xs().text_color(rgb(0x404040))
                                             .child(div().w(px(84)).child(std::move(clock)))
                                             .child(std::move(date)))
                                  .child(div().text_xs().truncate().child(std::move(summary))))
                       .child(badge("DJI", rgb(0xdbeafe)))
                       .child(badge("Quad A", rgb(0xfee2e2)))
                       .child(badge(std::move(tricks), rgb(0xf5f5f5)))
                       .child(button("open-" + n, "Open"))
                       .child(button("menu-" + n, "\u22EE")));
    }
    return div().size_full().flex_col().bg(rgb(0xfafafa)).child(div().h(px(44)).flex_shrink_0().border_b(1)).child(std::move(list));
}

// Counts the element itself and all its descendants. For the list page that is 264 rows of 19,
// plus the page, the header and the list: 5,019.
size_t count(const Element& e) {
    size_t n = 1;
    for (const auto& c : e.children()) n += count(c);
    return n;
}

// Gives a benchmark an ImGui context with no window or renderer behind it. The text system is
// shared and only pointed to, and ImGui does not own an atlas passed to CreateContext, so
// destroying the context leaves the atlas for the next fixture.
struct Fixture {
    Fixture() {
        orvane::keep_freed_memory_for_reuse();  // as the application does
        ts = TextSystem::shared();
        ctx = ImGui::CreateContext(ts->atlas());
        ImGui::SetCurrentContext(ctx);
        ImGui::GetIO().IniFilename = nullptr;
        // With no renderer backend to announce it, the flag is set by hand. It lets one draw list
        // go past 65,536 vertices with 16-bit indices.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        // No platform backend supplies a display size, and ImGui needs a valid one before
        // NewFrame. It matches the bounds that the frames are laid out in.
        ImGui::GetIO().DisplaySize = {1152, 774};
        cx.text_system = ts;
        cx.root_text.line_height = 20;
    }
    ~Fixture() { ImGui::DestroyContext(ctx); }
    TextSystem* ts;
    ImGuiContext* ctx;
    LayoutContext cx;
};

// Builds a new tree in each iteration, so its construction and destruction are timed along with
// layout and paint.
void BM_ListPageBuildLayoutPaint(benchmark::State& state) {
    Fixture f;
    PaintInputs in;
    in.text_system = f.ts;
    size_t elements = 0;
    for (auto _ : state) {
        ImGui::NewFrame();
        Element page = build_page();
        layout_tree(page, {0, 0, 1152, 774}, f.cx);
        paint_tree(page, ImGui::GetBackgroundDrawList(), in);
        // Ends the ImGui frame so that the next NewFrame is valid. It only prepares draw data;
        // nothing is sent to a GPU.
        ImGui::Render();
        elements = count(page);
        benchmark::DoNotOptimize(page);
    }
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_ListPageBuildLayoutPaint)->Unit(benchmark::kMicrosecond);

void BM_ListPageLayoutPaint(benchmark::State& state) {
    Fixture f;
    PaintInputs in;
    in.text_system = f.ts;
    // Built once and laid out again in each frame, so the difference from the benchmark above is
    // mainly the cost of building and freeing the tree.
    Element page = build_page();
    for (auto _ : state) {
        ImGui::NewFrame();
        layout_tree(page, {0, 0, 1152, 774}, f.cx);
        paint_tree(page, ImGui::GetBackgroundDrawList(), in);
        ImGui::Render();
    }
    state.counters["elements"] = static_cast<double>(count(page));
}
BENCHMARK(BM_ListPageLayoutPaint)->Unit(benchmark::kMicrosecond);

void BM_ListPageLayout(benchmark::State& state) {
    Fixture f;
    Element page = build_page();
    // Layout needs only the layout context, so no ImGui frame is opened here.
    for (auto _ : state) layout_tree(page, {0, 0, 1152, 774}, f.cx);
}
BENCHMARK(BM_ListPageLayout)->Unit(benchmark::kMicrosecond);

// 5,000 short labels in a wrapping grid, laid out and painted with a warm glyph cache.
void BM_LabelsShapeAndDraw(benchmark::State& state) {
    Fixture f;
    PaintInputs in;
    in.text_system = f.ts;
    Element page = div().size_full().flex_row().flex_wrap().gap(px(4)).p(px(4)).text_xs();
    for (int i = 0; i < 5000; ++i) page.child("Run " + std::to_string(i));
    // An untimed first layout keeps the first-use work of laying out these labels out of the
    // measured frames.
    layout_tree(page, {0, 0, 1152, 774}, f.cx);
    for (auto _ : state) {
        ImGui::NewFrame();
        layout_tree(page, {0, 0, 1152, 774}, f.cx);
        paint_tree(page, ImGui::GetBackgroundDrawList(), in);
        ImGui::Render();
    }
    state.counters["labels"] = 5000;
}
BENCHMARK(BM_LabelsShapeAndDraw)->Unit(benchmark::kMicrosecond);

// 500 ideographs never drawn before: shaped, rasterised and packed into the atlas.
void BM_FirstUseOf500CjkGlyphs(benchmark::State& state) {
    Fixture f;
    std::string text;
    // Encodes U+5C71 to U+5E64 by hand as three-byte UTF-8, the form for U+0800 to U+FFFF. For
    // example 0x5C71 gives 0xE5 from its top four bits, then 0xB1 and 0xB1 from the two groups of
    // six.
    for (char32_t c = 0x5C71; c < 0x5C71 + 500; ++c) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    ResolvedTextStyle style;
    style.size = 14;
    style.line_height = 18;
    for (auto _ : state) {
        state.PauseTiming();
        // A new text system for each iteration, because the glyphs would already be in the atlas
        // from the second pass on. Creating it is kept out of the timing.
        auto fresh = TextSystem::create();
        if (!fresh) {
            state.SkipWithError(fresh.error().c_str());
            break;
        }
        ImGui::NewFrame();
        state.ResumeTiming();
        (*fresh)->draw_line(ImGui::GetBackgroundDrawList(), style, {0, 0}, text, 0xFF000000, 1.0f);
        state.PauseTiming();
        benchmark::DoNotOptimize((*fresh)->atlas_glyphs());
        ImGui::Render();
        // Frees this iteration's text system while the timer is paused, after the ImGui frame has
        // ended.
        fresh->reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstUseOf500CjkGlyphs)->Unit(benchmark::kMillisecond)->Iterations(10);

// The fixed height of 24 that does not shrink is relied on elsewhere: the scroll offset in
// RowsFixture and the row height given to uniform_list both assume it.
Element flight_row(size_t i) {
    return div().h(px(24)).flex_shrink_0().flex_row().items_center().px(px(8)).text_sm().child("Flight " + std::to_string(i));
}

// Rows of a list scrolled to the middle, laid out and painted a frame at a time.
struct RowsFixture : Fixture {
    explicit RowsFixture(size_t count) : rows(count) {
        in.text_system = ts;
        // Returns the same state for any id, which suits pages with a single scroll container. The
        // callback captures this, so the fixture must stay where it was constructed.
        cx.scroll_state_for = [this](const ElementId&) { return scroll; };
        // Half the content height, 24 / 2 = 12 per row, less half of the 600 high viewport. With
        // 100 rows the content is 2,400 high and the offset 900, so 900 to 1500 is in view; with
        // 10,000 rows it is 119,700.
        scroll->offset.y = static_cast<float>(rows) * 12 - 300;
    }
    // One complete ImGui frame without the building of the page, which each caller does inside or
    // outside the timing as it needs.
    void frame(Element& page) {
        ImGui::NewFrame();
        layout_tree(page, {0, 0, 1152, 774}, cx);
        paint_tree(page, ImGui::GetBackgroundDrawList(), in);
        ImGui::Render();
    }
    size_t rows;
    PaintInputs in;
    std::shared_ptr<ScrollState> scroll = std::make_shared<ScrollState>();
};

// A scroll container of uniform rows: the cost per frame should not grow with the rows out of view.
void BM_ScrollContainerUniformRows(benchmark::State& state) {
    RowsFixture f(static_cast<size_t>(state.range(0)));
    Element list = div().id("rows").flex_col().h(px(600)).overflow_y_scroll();
    for (size_t i = 0; i < f.rows; ++i) list.child(flight_row(i));
    // Built before the loop, so each frame lays out the same tree again and no row is constructed
    // in the timing.
    Element page = div().size_full().flex_col().child(std::move(list));
    for (auto _ : state) f.frame(page);
}
BENCHMARK(BM_ScrollContainerUniformRows)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

Element rows_page(size_t rows) {
    Element list = div().id("rows").flex_col().h(px(600)).overflow_y_scroll();
    for (size_t i = 0; i < rows; ++i) list.child(flight_row(i));
    return div().size_full().flex_col().child(std::move(list));
}

// The same list built anew each frame, as a window builds its tree.
void BM_ScrollContainerUniformRowsRebuilt(benchmark::State& state) {
    RowsFixture f(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // A local of the loop body, so the tree is also freed within each timed iteration.
        Element page = rows_page(f.rows);
        f.frame(page);
    }
}
BENCHMARK(BM_ScrollContainerUniformRowsRebuilt)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Only the building (and freeing) of that tree: the rebuilt frame less this is its layout and paint.
void BM_ScrollContainerUniformRowsBuildOnly(benchmark::State& state) {
    const auto rows = static_cast<size_t>(state.range(0));
    // This benchmark has no Fixture, which would otherwise make this call; without it the build
    // would run under different allocator settings from the rebuilt frame it is subtracted from.
    orvane::keep_freed_memory_for_reuse();  // as the application does
    for (auto _ : state) {
        Element page = rows_page(rows);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_ScrollContainerUniformRowsBuildOnly)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Only the layout and paint of that tree, freshly built each time as in a frame.
void BM_ScrollContainerUniformRowsFreshLayout(benchmark::State& state) {
    RowsFixture f(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so it can be destroyed explicitly while the timer is paused. A plain
        // local would be freed at the end of the loop body, after timing has resumed.
        auto page = std::make_unique<Element>(rows_page(f.rows));
        state.ResumeTiming();
        f.frame(*page);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ScrollContainerUniformRowsFreshLayout)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same rows in a virtual list, which builds only the rows in view.
void BM_VirtualListUniformRows(benchmark::State& state) {
    RowsFixture f(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The callback gets a half-open range and returns one element per index in it, so 100 and
        // 10,000 rows differ in the count passed in, not in a prebuilt tree. The 24 must equal the
        // height of flight_row.
        Element page = div().size_full().flex_col().child(
            uniform_list("rows", f.rows, 24, [](size_t begin, size_t end) {
                std::vector<Element> out;
                for (size_t i = begin; i < end; ++i) out.push_back(flight_row(i));
                return out;
            }).h(px(600)));
        f.frame(page);
    }
}
BENCHMARK(BM_VirtualListUniformRows)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
