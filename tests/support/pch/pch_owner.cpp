// Only the precompiled headers of this program are used (see CMakeLists.txt).
int main() { return 0; }
