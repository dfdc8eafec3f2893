#pragma once
// Files in use: a target that is held open is moved aside when its holder
// allows that, or replaced at the next restart from a "move.<n>" file in the
// instance cache folder; a library replaced at restart is registered at the
// next logon. Each of these leaves a record whose replay puts the target back
// as it was, cancelling the pending replacement when the restart has not come.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The engine cache folder of this revision (the undo logs' folder), with a
// trailing backslash; created when missing. Without a usable cache, a fresh
// run folder closed to the user's unelevated programs; empty when none can be made.
std::wstring GetInstanceCacheFolder();
// The first free "move.<n>" in that folder, created empty.
std::wstring NewMoveFileName();
// FILE + "." + the first number whose file does not exist.
std::wstring MovedAsideName(const std::wstring& file);

// Clears FILE's attributes and tells whether something holds it open (it
// cannot be opened for reading and writing without sharing). A read-only file
// nobody holds is not locked. When locked and RENAME is allowed, FILE is
// moved to its moved-aside name, which is deleted at the next restart;
// BEFOREMOVE gets that name first (its record goes ahead of the move). The
// file's attributes are put back when it stays where it is and locked.
bool ReleaseLockedFile(const std::wstring& file, bool rename, bool& movedAside,
                       const std::function<void(const std::wstring& aside)>& beforeMove = {});

// Moves SOURCE onto TARGET at the next restart (an empty TARGET deletes
// SOURCE then). 0 or the Windows error.
DWORD ReplaceFileAtReboot(const std::wstring& source, const std::wstring& target);
// Takes SOURCE's pending rename or delete out of the restart list; false when
// it has none.
bool CancelReplaceAtReboot(const std::wstring& source);
// The pending renames as (source, target) pairs, "\??\" prefixes and the
// replace mark removed; the target is empty for a delete.
std::vector<std::pair<std::wstring, std::wstring>> PendingRenames();

// The RunOnce value that registers FILE at the next logon: PROGRAM (regsvr32)
// with the file quoted and "/s", or the program's own "/regserver".
std::wstring RegistrationAtRebootCommand(const std::wstring& program, const std::wstring& file);
// Writes that value under HKLM (ALLUSERS) or HKCU; 0 or the Windows error.
DWORD ScheduleRegistrationAtReboot(const std::wstring& program, const std::wstring& file);

// Puts TEMPORARY (the whole new content, beside TARGET) in the place of a
// TARGET that could not simply be replaced: over it when nobody holds it,
// else moved aside, else at the next restart from a move file. With RECORD
// each way writes its record first; CREATERECORD also writes the target's
// "Create File" record, which its caller could not (the target was
// unreadable). AT RESTART tells that the replacement waits for the restart;
// WAITING then names the move file it waits in.
// 0 or the Windows error; on an error TEMPORARY is left for the caller.
DWORD PlaceOverLockedFile(const std::wstring& temporary, const std::wstring& target, bool record, bool createRecord,
                          bool& atRestart, std::wstring* waiting = nullptr);
// TRUE when PATH exists and something holds it so that it cannot be read.
bool IsUnreadableFile(const std::wstring& path);

// How the record of a locked target (undo::TUndoLockedReplace) says it was
// placed: moved aside (Other the moved-aside name) or replaced at restart
// (Other the move file).
inline constexpr const wchar_t* kLockedMovedAside = L"aside";
inline constexpr const wchar_t* kLockedAtRestart = L"restart";
// The replay of that record, while the replacement still waits: 0 or the Windows error.
DWORD UndoLockedReplace(const std::vector<std::wstring>& items);
