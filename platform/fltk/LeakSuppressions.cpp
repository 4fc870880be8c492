// Fontconfig, which FLTK draws its fonts through, keeps its caches for the life of the process
// (only FcFini frees them, and nothing calls it). The leak checker of sanitised builds is told
// so; a program without the leak checker never calls this.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
