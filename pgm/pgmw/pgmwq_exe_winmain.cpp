// The Windows entry point of brenmor_programw: the wide command line becomes
// an argument vector in the ANSI code page, handed to main. Not built on
// Linux, where main receives the UTF-8 arguments directly.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv);

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return -1;
    char** argv = new char*[count + 1];
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_ACP, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        argv[i] = new char[size > 0 ? size : 1];
        argv[i][0] = '\0';
        if (size > 0) WideCharToMultiByte(CP_ACP, 0, wide[i], -1, argv[i], size, nullptr, nullptr);
    }
    argv[count] = nullptr;
    LocalFree(wide);
    const int result = main(count, argv);
    for (int i = 0; i < count && argv[i] != nullptr; ++i) delete[] argv[i];
    delete[] argv;
    return result;
}
