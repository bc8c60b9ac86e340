// Passes argc and argv unchanged to tarnwickEditorTestsMain, whose C linkage lets a C-named
// definition elsewhere supply it, and returns its result as the process's exit status.
extern "C" int tarnwickEditorTestsMain(int argc, char** argv);

int main(int argc, char** argv)
{
    return tarnwickEditorTestsMain(argc, argv);
}
