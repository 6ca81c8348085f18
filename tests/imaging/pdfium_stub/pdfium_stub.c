/* A libpdfium.so that lacks FPDF_GetLastError, for the loader's tests. */
void FPDF_InitLibrary(void) {}
void FPDF_DestroyLibrary(void) {}
/* Null means no document was opened, so code that gets this far takes its failure path. The casts
   to void only mark the parameters as used. */
void* FPDF_LoadMemDocument64(const void* d, unsigned long n, const char* p) { (void)d; (void)n; (void)p; return 0; }
void FPDF_CloseDocument(void* d) { (void)d; }
/* The numeric functions return 0 throughout, so there are no pages to load. */
int FPDF_GetPageCount(void* d) { (void)d; return 0; }
void* FPDF_LoadPage(void* d, int i) { (void)d; (void)i; return 0; }
void FPDF_ClosePage(void* p) { (void)p; }
double FPDF_GetPageWidth(void* p) { (void)p; return 0; }
double FPDF_GetPageHeight(void* p) { (void)p; return 0; }
/* Null again: no bitmap exists, and the drawing functions ignore their arguments. */
void* FPDFBitmap_CreateEx(int w, int h, int f, void* s, int st) { (void)w; (void)h; (void)f; (void)s; (void)st; return 0; }
void FPDFBitmap_Destroy(void* b) { (void)b; }
int FPDFBitmap_FillRect(void* b, int l, int t, int w, int h, unsigned c) { (void)b; (void)l; (void)t; (void)w; (void)h; (void)c; return 0; }
void FPDF_RenderPageBitmap(void* b, void* p, int x, int y, int w, int h, int r, int f) { (void)b; (void)p; (void)x; (void)y; (void)w; (void)h; (void)r; (void)f; }
