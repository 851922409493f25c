// Layout and paint of a list page with 5,000 elements: rows of text, badges and buttons.
#include "ui/layout.hpp"
#include "ui/paint.hpp"
#include "ui/text_system.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

namespace {

using namespace orvane::ui;

constexpr int rows = 264;  // 19 elements per row

Element badge(std::string label, Hsla bg) {
    return div().flex().items_center().px(px(6)).h(px(20)).rounded(px(4)).bg(bg).text_xs().font_medium().child(std::move(label));
}

Element button(std::string id, std::string label) {
    return div().id(id).flex().items_center().justify_center().h(px(28)).px(px(10)).rounded(px(6)).border(1)
        .border_color(rgb(0xe5e5e5)).bg(white()).text_sm().child(std::move(label))
        .hover([](Element& s) { s.bg(rgb(0xf5f5f5)); })
        .on_click([](const ClickEvent&, EventContext&) {});
}

Element build_page() {
    Element list = div().id("list").flex_col().gap(px(4)).p(px(8)).flex_1().min_h(px(0)).overflow_y_scroll();
    for (int i = 0; i < rows; ++i) {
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

size_t count(const Element& e) {
    size_t n = 1;
    for (const auto& c : e.children()) n += count(c);
    return n;
}

struct Fixture {
    Fixture() {
        ts = TextSystem::shared();
        ctx = ImGui::CreateContext(ts->atlas());
        ImGui::SetCurrentContext(ctx);
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        ImGui::GetIO().DisplaySize = {1152, 774};
        cx.text_system = ts;
        cx.root_text.line_height = 20;
    }
    ~Fixture() { ImGui::DestroyContext(ctx); }
    TextSystem* ts;
    ImGuiContext* ctx;
    LayoutContext cx;
};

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
    for (auto _ : state) layout_tree(page, {0, 0, 1152, 774}, f.cx);
}
BENCHMARK(BM_ListPageLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
