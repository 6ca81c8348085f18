#pragma once

// The PDFium C functions the program binds at run time, declared after
// PDFium's published interface: opaque handles, C linkage, bitmap format 4
// (BGRA, straight alpha) and render flags 1 (annotations) and 2 (LCD text).

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef const char* FPDF_BYTESTRING;
typedef int FPDF_BOOL;
typedef unsigned int FPDF_DWORD;

#define FPDFBitmap_BGRA 4
#define FPDF_ANNOT 0x01
#define FPDF_LCD_TEXT 0x02

#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

#define FPDF_EXPORT __attribute__((visibility("default")))

FPDF_EXPORT void FPDF_InitLibrary(void);
FPDF_EXPORT void FPDF_DestroyLibrary(void);
// The bytes are the caller's and must outlive the document.
FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size, FPDF_BYTESTRING password);
FPDF_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document);
FPDF_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document);
FPDF_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
FPDF_EXPORT void FPDF_ClosePage(FPDF_PAGE page);
FPDF_EXPORT double FPDF_GetPageWidth(FPDF_PAGE page);
FPDF_EXPORT double FPDF_GetPageHeight(FPDF_PAGE page);
// Wraps `first_scan` (allocates when null); `stride` 0 means width * 4.
FPDF_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
FPDF_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
// `color` is 0xAARRGGBB.
FPDF_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                                          FPDF_DWORD color);
FPDF_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                                       int size_y, int rotate, int flags);
FPDF_EXPORT unsigned long FPDF_GetLastError(void);

#ifdef __cplusplus
}
#endif
