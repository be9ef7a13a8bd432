/* GDI: device contexts and drawing objects, painted with QPainter on QImage pixels.
 *
 * A device context (HDC) draws on a pixel image: a window's (BeginPaint / GetDC, shown
 * on screen when the paint ends) or the bitmap selected into a memory context
 * (CreateCompatibleDC + CreateCompatibleBitmap). Its state is the usual one: selected
 * pen, brush, font and bitmap, text and background colours, background mode, current
 * position. Defaults: black 1-pixel pen, white brush, system font, black text on an opaque
 * white background. SelectObject returns the previously selected object of the same kind.
 * Objects are reference-held by the contexts that select them, so deleting one that is
 * still selected cannot leave a context drawing with freed memory; stock objects are never
 * deleted. Failures return NULL / FALSE / 0 with the last error set (ERROR_INVALID_HANDLE,
 * ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY). UI thread only. */
#ifndef PLATFORM_UI_GDI_H
#define PLATFORM_UI_GDI_H

#include <platform/ui/messages.h>

typedef struct HDC__ *HDC;
typedef struct HGDIOBJ__ *HGDIOBJ;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HBITMAP;

typedef DWORD COLORREF;
#define RGB(r, g, b)                                                                               \
    ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))
#define CLR_INVALID 0xFFFFFFFFu

#define LF_FACESIZE 32
typedef struct LOGFONTW {
    LONG lfHeight; /* pixels: > 0 cell height, < 0 character height, 0 default */
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight; /* 400 normal, 700 bold */
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *LPLOGFONTW;

#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2

typedef struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

/* Stock objects. */
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

/* Pen styles. */
#define PS_SOLID 0
#define PS_DASH 1
#define PS_NULL 5

/* Background modes. */
#define TRANSPARENT 1
#define OPAQUE 2

/* Raster operation. */
#define SRCCOPY 0x00CC0020u

/* System colours. A brush handle (HBRUSH)(COLOR_x + 1), with or without the flag
 * SYS_COLOR_INDEX_FLAG, paints in that system colour. */
#define SYS_COLOR_INDEX_FLAG 0x40000000u
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_BTNTEXT 18

/* DrawTextW formats. */
#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_EXPANDTABS 0x00000040u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u

PLATFORM_BEGIN_C

PLATFORM_API HGDIOBJ GetStockObject(int object);
PLATFORM_API HPEN CreatePen(int style, int width, COLORREF color);
PLATFORM_API HBRUSH CreateSolidBrush(COLORREF color);
PLATFORM_API HFONT CreateFontIndirectW(const LOGFONTW *font);
/* A bitmap of width x height pixels (black), or NULL for a size <= 0 or too large. */
PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
PLATFORM_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
PLATFORM_API BOOL DeleteObject(HGDIOBJ object);
PLATFORM_API COLORREF GetSysColor(int index);

/* A memory context with a 1 x 1 bitmap; select a bitmap into it to draw. dc may be NULL. */
PLATFORM_API HDC CreateCompatibleDC(HDC dc);
PLATFORM_API BOOL DeleteDC(HDC dc);
/* The window's context (its client pixels); give it back with ReleaseDC. */
PLATFORM_API HDC GetDC(HWND hwnd);
PLATFORM_API int ReleaseDC(HWND hwnd, HDC dc);
/* Paint context for WM_PAINT; the pixels reach the screen at EndPaint. */
PLATFORM_API HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
PLATFORM_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint);

PLATFORM_API COLORREF SetTextColor(HDC dc, COLORREF color);
PLATFORM_API COLORREF GetTextColor(HDC dc);
PLATFORM_API COLORREF SetBkColor(HDC dc, COLORREF color);
PLATFORM_API COLORREF GetBkColor(HDC dc);
PLATFORM_API int SetBkMode(HDC dc, int mode);
PLATFORM_API int GetBkMode(HDC dc);

/* Fills left..right-1, top..bottom-1 with the brush; the pen is not used. */
PLATFORM_API int FillRect(HDC dc, const RECT *rect, HBRUSH brush);
/* The ellipse in the box (left, top) - (right, bottom) exclusive, filled with the selected
 * brush and outlined with the selected pen. */
PLATFORM_API BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
PLATFORM_API BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
PLATFORM_API BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
/* Draws with the selected pen from the current position to (x, y), which becomes current. */
PLATFORM_API BOOL LineTo(HDC dc, int x, int y);
PLATFORM_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
/* CLR_INVALID outside the bitmap. */
PLATFORM_API COLORREF GetPixel(HDC dc, int x, int y);
/* Text in rect with the selected font and text colour; in OPAQUE mode the text's lines are
 * first filled with the background colour. "\r\n" and "\n" break lines unless
 * DT_SINGLELINE. count -1: NUL-terminated. Returns the height of the text, 0 on failure;
 * DT_CALCRECT only measures (rect's right and bottom are set). */
PLATFORM_API int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
PLATFORM_API BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT *rect, LPCWSTR text,
                              UINT count, const INT *dx);
PLATFORM_API BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
/* Copies width x height pixels from src (x, y) to dst; only SRCCOPY. */
PLATFORM_API BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                         DWORD rop);

PLATFORM_END_C

#endif
