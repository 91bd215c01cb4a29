// zebflags: the flags and the counter the user-interface thread and the
// scanner thread share, each read or written under FlagsMutex, and the
// wake-up of the waiting scanner. No Qt here.
#pragma once

#include <cstdint>
#include <mutex>

// Taken after AreaListMutex, never twice by one holder.
extern std::mutex FlagsMutex;

// Flag and counter operations; each holds FlagsMutex for one read or write.
// Those the waiting scanner must answer (RequestExit, SetOptionsOpen,
// ClearOptionsOpen, RequestScan) also wake it, after the lock is released.
void RequestExit();
bool IsExitRequested();
void SetScannerFinished();
bool IsScannerFinished();
void SetOptionsOpen();
void ClearOptionsOpen();
bool IsOptionsOpen();
void SetScanning(bool on);
bool IsScanning();
void RequestScan();
bool IsScanRequested();
void ClearScanRequest();
void MarkChanged();
bool IsChanged();
void ClearChanged();
void AddToTotal(int32_t n);
void ResetTotal();
int32_t GetTotal();

// Wakes the scanner thread from its wait, so that it looks at the flags
// again. The descriptor becomes readable on a wake-up (an eventfd, made at
// first use; -1 when the system gives none); the scanner waits on it and
// empties it with DrainScannerWake.
void WakeScanner();
int ScannerWakeFd();
void DrainScannerWake();

// Every flag at its start value (a scan requested: the first runs as soon
// as the scanner starts), total 0.
void ResetFlags();
