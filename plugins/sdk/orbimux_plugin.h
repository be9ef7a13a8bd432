/* Orbimux plug-in SDK: everything a plug-in DLL shares with the host, in plain C.
 *
 * A plug-in is a shared object named qz*.dll in the program's folder that exports
 * DllGetClassObject. The host calls it once at start with the current head of its plug-in
 * list; the plug-in links a node of its own in front and returns 0 (any other result
 * declines, and the module is freed at once). From then on every call reaches the node
 * through its operation table, always on the host's single user-interface thread.
 *
 * Every layout below is a binary contract: field order, widths and offsets are fixed, and
 * the host is built against this very header. Pointers, handles and string objects are one
 * machine word each (4 bytes on the 32-bit device, 8 on LP64 Linux). */
#ifndef ORBIMUX_PLUGIN_H
#define ORBIMUX_PLUGIN_H

#include <platform/types.h>

#ifndef PLATFORM_HWND_DEFINED
#define PLATFORM_HWND_DEFINED
typedef struct HWND__ *HWND;
#endif
#ifndef PLATFORM_HMENU_DEFINED
#define PLATFORM_HMENU_DEFINED
typedef struct HMENU__ *HMENU;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One satellite in view, as read from GSV.
 *
 * prn numbers the satellite as NMEA does for GPS (1..32), SBAS (33..64) and GLONASS
 * (65..96). Only the GPS talker's GSV is read unless the profile value AnyTalker is 1; then
 * the GSV of every constellation is read and the systems whose own numbers overlap GPS's are
 * moved into ranges of their own, so that one number names one satellite:
 *
 *   GPS      1..32      as sent ($GP)
 *   SBAS     33..64     as sent; PRN 120..151 sent with three digits becomes 33..64
 *   GLONASS  65..96     as sent ($GL; slot numbers 1..32 become 65..96)
 *   Galileo  101..136   E1..E36 ($GA, or 301..336 in a $GP/$GN sentence) plus 100
 *   BeiDou   141..203   C1..C63 ($GB/$BD, or 401..463 in a $GP/$GN sentence) plus 140
 *   QZSS     211..220   J1..J10 ($GQ, or 193..202 in any of these sentences) plus 210
 *   NavIC    231..244   I1..I14 ($GI) plus 230
 *
 * A group whose number fits none of these is not stored. With AnyTalker 0 or absent the PRN
 * field's first two digits are stored as they are (0..99). */
#define PRN_GALILEO_OFFSET 100
#define PRN_BEIDOU_OFFSET 140
#define PRN_QZSS_OFFSET 210
#define PRN_NAVIC_OFFSET 230

typedef struct SatelliteEntry {
    uint8_t prn;         /* satellite number, see above */
    uint8_t elevation;   /* degrees, 0..99 */
    uint8_t halfAzimuth; /* azimuth in degrees / 2, fraction dropped (0..180) */
    uint8_t snr;         /* dB-Hz, 0..99; 0 when the receiver left it empty */
} SatelliteEntry;

#define FIX_MAX_SATELLITES 16

/* The binary summary of one fix: 104 bytes, little-endian. */
typedef struct FixRecord {
    double longitude;       /* decimal degrees, east positive (GGA) */
    double latitude;        /* decimal degrees, north positive (GGA) */
    FILETIME fixTime;       /* UTC, 100 ns units since 1601-01-01 (RMC) */
    int16_t altitude;       /* whole metres above mean sea level (GGA, unit "M" only) */
    int16_t speed;          /* km/h, rounded (RMC) */
    int16_t course;         /* degrees, rounded, 0..360 (RMC) */
    int8_t fixQuality;      /* GGA quality indicator; 0: no fix */
    int8_t satellitesUsed;  /* GGA */
    int16_t hdop;           /* integer part only (GGA) */
    int16_t satelliteCount; /* valid entries in satellites, 0..16 (GSV) */
    SatelliteEntry satellites[FIX_MAX_SATELLITES];
    uint32_t reserved; /* always zero */
} FixRecord;

#define MUX_CYCLE_TEXT_SIZE 4096

/* The engine as plug-ins see it. OnCycle hands over the engine's address; cycleText, at its
 * very start, holds the checksum-valid NMEA lines of the cycle just closed, NUL-terminated.
 * The string objects are the address of their NUL-terminated wide text. Read only. */
typedef struct MuxEngineLayout {
    char cycleText[MUX_CYCLE_TEXT_SIZE];
    const WCHAR *logFolder;  /* folder prefix of log file names */
    HANDLE logFile;          /* INVALID_HANDLE_VALUE when no log is open */
    void *source;            /* current input source, or 0 */
    void *output;            /* output port, or 0 */
    int32_t windowVisible;   /* 1 while the main window is shown */
    uint32_t reserved;       /* always zero */
    FixRecord lastFix;       /* record of the last closed cycle */
    FixRecord workingFix;    /* record being filled */
    const WCHAR *statusText; /* routing text, e.g. L"COM2 -> COM7" */
} MuxEngineLayout;

#ifdef __cplusplus
} /* extern "C" */
class MuxEngine; /* the host's engine object; its layout is MuxEngineLayout */
extern "C" {
#else
typedef struct MuxEngineLayout MuxEngine;
#endif

/* The fields of the engine handed to OnCycle (usable from C and C++ alike). */
static inline const MuxEngineLayout *MuxEngineFields(const MuxEngine *engine) {
    return (const MuxEngineLayout *)(const void *)engine;
}

/* The main frame's command identifiers that reach the plug-ins, bounds included; all plug-ins
 * share these 100, and identifiers from 32900 on belong to the host. */
#define PLUGIN_FIRST_COMMAND 32800
#define PLUGIN_LAST_COMMAND 32899

typedef struct PluginNode PluginNode;

/* The node's operation table. Every operation gets the node first; results other than
 * Unload's are ignored by the host. */
typedef struct PluginOps {
    /* Last call: release the node (it may free itself). Returns the module to free, or 0
     * to keep the module loaded until the process ends. */
    HMODULE (*Unload)(PluginNode *node);
    /* Once, after every plug-in is loaded: add items to the two popups, taking command
     * identifiers from *nextCommandId (PLUGIN_FIRST_COMMAND for the first node) and advancing
     * it. */
    int32_t (*InstallMenus)(PluginNode *node, HMENU pluginsPopup, HMENU helpPopup,
                            uint32_t *nextCommandId);
    /* Every command PLUGIN_FIRST_COMMAND..PLUGIN_LAST_COMMAND of the main frame, whoever
     * installed it. */
    int32_t (*OnCommand)(PluginNode *node, HWND frame, uint32_t commandId);
    /* The completed record of a closed cycle; valid only during the call. */
    int32_t (*OnFix)(PluginNode *node, const FixRecord *fix);
    /* The engine at the close of a cycle, called just before OnFix. */
    int32_t (*OnCycle)(PluginNode *node, const MuxEngine *engine);
} PluginOps;

/* A plug-in's node lives in the plug-in's memory; the host reads only these two words. */
struct PluginNode {
    const PluginOps *table;
    PluginNode *next;
    /* plug-in data follows */
};

/* Exported by every plug-in. head is the list's current first node (or 0), list the address
 * of the list's head: to accept, set node->next = head, store the node through list and
 * return 0. Any other result declines; the list must then be left untouched. */
typedef int32_t (*DllGetClassObjectProc)(HMODULE module, PluginNode *head, PluginNode **list);
__attribute__((visibility("default"))) int32_t DllGetClassObject(HMODULE module, PluginNode *head,
                                                                 PluginNode **list);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
