// The floor of a windowed start on this machine: a bare GLFW window with an OpenGL 3.3 core
// context and Dear ImGui drawing 300 labels, nothing else. `orvane_startup_bench` starts it the
// way it starts `orvane` and divides each of the application's figures by this program's.
//
//   orvane_startup_floor LOG   draws its first frame, appends "first frame drawn" to LOG once
//                              that frame was swapped, then waits for SIGTERM
//   orvane_startup_floor --help   exits at once: the cost of loading the program
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_terminate(int) {
    g_stop = 1;
    glfwPostEmptyEvent();
}

void draw_labels() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::Begin("floor", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Six columns of fifty, all inside the window, so every label is laid out and drawn.
    constexpr int kColumns = 6, kRows = 50;
    const float column = viewport->Size.x / kColumns;
    const float row = (viewport->Size.y - 16) / kRows;
    char text[32];
    for (int i = 0; i < kColumns * kRows; ++i) {
        ImGui::SetCursorPos(ImVec2(8 + column * static_cast<float>(i / kRows), 8 + row * static_cast<float>(i % kRows)));
        std::snprintf(text, sizeof text, "Label %d of the floor", i + 1);
        ImGui::TextUnformatted(text);
    }
    ImGui::End();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) return argc == 2 ? 0 : 2;
    std::signal(SIGTERM, on_terminate);
    if (glfwInit() != GLFW_TRUE) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(1152, 774, "floor", nullptr, nullptr);
    if (window == nullptr) return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    bool noted = false;
    while (g_stop == 0 && glfwWindowShouldClose(window) == 0) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        draw_labels();
        ImGui::Render();
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (!noted) {
            noted = true;
            if (std::FILE* log = std::fopen(argv[1], "a")) {
                std::fputs("first frame drawn\n", log);
                std::fclose(log);
            }
        }
        glfwWaitEvents();
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
