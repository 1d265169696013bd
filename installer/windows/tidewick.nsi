; The tidewick installer: a per-user install, no administrator rights.
;
; Built by makensis with the payload and the version given as defines, so
; this script holds no build paths:
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1.2 -DLAUNCHER=…/tidewick.exe
;            -DENGINE=…/tidewick-desk.exe -DLOADER=…/WebView2Loader.dll
;            -DICON=…/icon.ico -DOUTFILE=…/setup.exe -DAPP_ID=Brackenfold.Tidewick
;            tidewick.nsi
;
; Switches of the installer:
;   /S          silent: no window at all. Ends with 0 when installed, 2 when
;               nothing could be installed.
;   /PASSIVE    a progress window only: no questions, every page but the
;               progress page skipped, and the window closes by itself, also
;               on failure (ends with 2). The window runs this installer
;               again with /S and waits for it, so that no message of the
;               installer's own (a file it cannot write, a full disk) can
;               stop on a question; the window itself unpacks nothing into
;               %TEMP% (no page image, no plug-in), which may be full.
; Running copies of tidewick do not hold an install up: their files are
; renamed aside (Windows lets a running program's file be renamed) and go at
; a later install. The new version is written beside the old one first and
; then takes its place file by file; if any step fails, the old files go back,
; so the folder holds one version whole. Before the first rename a journal,
; forced to the disk, records what is set aside: an install cut short there
; (killed, or the machine stopped) is taken back, or finished, by the next
; installer run. A journal that cannot be read takes nothing back and keeps
; what was set aside (as .install-journal.damaged, beside the .replaced-*
; folders, until it is deleted).
; One installer or uninstaller at a time works in a folder. A failure is
; logged in %LOCALAPPDATA%\com.brackenfold.tidewicklauncher\install.log, and
; with /LAUNCH the Launcher that was installed before starts again.
;   /LAUNCH     start the installed tidewick once installed (with /S or
;               /PASSIVE; the interactive finish page has its own checkbox).
;   /NOREGISTER install as usual, but leave the Settings → Apps entry and the
;               Start-menu shortcut as they are: for a copy of tidewick outside
;               the registered install, which updates itself alone.
;   /D=folder   install there instead of the folder of an earlier install or
;               %LOCALAPPDATA%\Programs\tidewick. Comes last, unquoted.
; The update hand-off runs: setup.exe /PASSIVE [/NOREGISTER] /D=<folder>, and
; its waiter starts the Launcher (src/platform/windows/after_install.h).
;
; Switches of the uninstaller (uninstall.exe in the install folder):
;   /S          silent, as above. While any program runs from the folder
;               (a set-aside one included), it removes nothing and ends
;               with 2; interactively it names them and asks to retry.
;               The Settings → Apps entry and the Start-menu shortcut go only
;               when the entry's InstallLocation is this uninstaller's folder:
;               a copy's uninstaller leaves the registered install's alone.
;   _?=folder   run in place instead of from a temporary copy (the
;               uninstaller then cannot remove itself, nor the folder; and
;               only then is its exit code the uninstall's).

!ifndef VERSION | LAUNCHER | ENGINE | LOADER | ICON | OUTFILE | APP_ID
  !error "Give VERSION, LAUNCHER, ENGINE, LOADER, ICON, OUTFILE and APP_ID with -D"
!endif
; APP_ID: the Launcher's application user model id, which its process sets
; too: the taskbar groups its window with the Start-menu shortcut.
; UNINSTALLER_FINALIZE, when given, is a command run on the uninstaller
; ("%1") after makensis writes it and before it is packed: the release tool
; signs it there. A failure of the command fails the build, so that a signed
; installer never carries an unsigned uninstaller.
!ifdef UNINSTALLER_FINALIZE
  !uninstfinalize '${UNINSTALLER_FINALIZE}' = 0
!endif

Unicode true
; 64-bit: the Launcher is 64-bit, and the installer needs no 32-bit layer.
Target amd64-unicode
; Not solid: each file is unpacked straight into its place, with no
; temporary copy of the whole payload in %TEMP% that could fail to be written.
SetCompressor lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "tidewick"
!define PUBLISHER "Brackenfold"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The one folder the Launcher writes to (its web view's data): the
; application identifier under %LOCALAPPDATA% (cmake/BuildSettings.cmake).
!define DATA_FOLDER "$LOCALAPPDATA\com.brackenfold.tidewicklauncher"
; The name the Launcher gives the folders (and earlier versions the files)
; that updates download into in the temporary folder
; (src/platform/windows/installer.cpp).
!define UPDATE_DOWNLOAD_PREFIX "tidewick-setup-"

Name "${PRODUCT}"
BrandingText "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the earlier install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
; A file that cannot be written ends the install rather than being skipped:
; a skipped file would leave a mix of two versions. In silent mode the
; question takes its default (Cancel) and .onInstFailed takes the install back.
AllowSkipFiles off
ShowInstDetails show
ShowUninstDetails show

; The version resource's numbers are four numbers up to 65535 each; VERSION
; is any semantic version. They are MAJOR.MINOR.PATCH.0 of it (a number over
; 65535 becomes 65535); the whole version, pre-release and build included,
; is in the visible fields and the uninstall entry.
!searchparse /noerrors "${VERSION}" "" V_MAJOR "." V_MINOR "." V_REST
!searchparse "${V_REST}+" "" V_PATCH_PRE "+"
!searchparse "${V_PATCH_PRE}-" "" V_PATCH "-"
!if ${V_MAJOR} > 65535
  !define /redef V_MAJOR 65535
!endif
!if ${V_MINOR} > 65535
  !define /redef V_MINOR 65535
!endif
!if ${V_PATCH} > 65535
  !define /redef V_PATCH 65535
!endif
VIProductVersion "${V_MAJOR}.${V_MINOR}.${V_PATCH}.0"
VIFileVersion "${V_MAJOR}.${V_MINOR}.${V_PATCH}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"

Var Passive
Var Launch
Var NoRegister  ; 1: the uninstall entry and the Start-menu shortcut stay as they are
Var UnBusy  ; the uninstaller: the programs found running from the folder, or its files left

; The Welcome and Finish pages' image is unpacked into the plug-ins folder
; (in %TEMP%) when the window is made, and a write that fails there stops on
; a box before any page. Passive mode shows neither page, so it unpacks
; nothing: this takes the place of what those pages do when the window is
; made (the pages then find their own already defined).
!define MUI_WELCOMEWELCOMEPAGE_GUINIT
!define MUI_WELCOMEFINISHPAGE_GUINIT
!define MUI_WELCOMEFINISHPAGE_BITMAP "${NSISDIR}\Contrib\Graphics\Wizard\win.bmp"
!define MUI_PAGE_FUNCTION_GUIINIT WizardPagesInit
Function WizardPagesInit
  ${If} $Passive != 1
    InitPluginsDir
    File "/oname=$PLUGINSDIR\modern-wizard.bmp" "${MUI_WELCOMEFINISHPAGE_BITMAP}"
    !pragma verifyloadimage "${MUI_WELCOMEFINISHPAGE_BITMAP}"
  ${EndIf}
  ; The progress page goes on by itself to the next page (or, in passive
  ; mode, the window closes) once the install is done.
  SetAutoClose true
FunctionEnd

; Pages. In passive mode every page but the progress page skips itself.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartLauncher
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Korean"

LangString NotInstalled ${LANG_ENGLISH} "Nothing was installed; the version installed before is as it was:"
LangString NotInstalled ${LANG_KOREAN} "아무것도 설치하지 않았습니다. 이전에 설치된 버전은 그대로입니다:"
LangString NotRestored ${LANG_ENGLISH} "Nothing was installed, and the version installed before could not be restored whole:"
LangString NotRestored ${LANG_KOREAN} "아무것도 설치하지 않았지만, 이전에 설치된 버전을 온전히 되돌리지 못했습니다:"
LangString un.Waiting ${LANG_ENGLISH} "Waiting for tidewick to quit…"
LangString un.Waiting ${LANG_KOREAN} "tidewick이 종료되기를 기다리는 중…"
LangString un.Busy ${LANG_ENGLISH} "tidewick is still running, so it cannot be removed. These programs run from its folder: $UnBusy.$\r$\nQuit them, then choose Retry."
LangString un.Busy ${LANG_KOREAN} "tidewick이 아직 실행 중이라 제거할 수 없습니다. 폴더에서 실행 중인 프로그램: $UnBusy.$\r$\n이 프로그램을 종료한 뒤 [다시 시도]를 누르세요."
LangString un.BusyAbort ${LANG_ENGLISH} "tidewick is still running: nothing was removed."
LangString un.BusyAbort ${LANG_KOREAN} "tidewick이 아직 실행 중이라 아무것도 제거하지 않았습니다."
LangString un.Installing ${LANG_ENGLISH} "tidewick is being installed: nothing was removed."
LangString un.Installing ${LANG_KOREAN} "tidewick을 설치하는 중이라 아무것도 제거하지 않았습니다."
LangString un.Left ${LANG_ENGLISH} "Some of tidewick's files could not be removed:"
LangString un.Left ${LANG_KOREAN} "tidewick의 파일 일부를 제거하지 못했습니다:"

; The files of an install, in the order in which they take their places.
!macro FOR_EACH_INSTALLED_FILE STEP
  !insertmacro ${STEP} "tidewick.exe"
  !insertmacro ${STEP} "tidewick-desk.exe"
  !insertmacro ${STEP} "WebView2Loader.dll"
  !insertmacro ${STEP} "tidewick.ico"
  !insertmacro ${STEP} "uninstall.exe"
!macroend

; What an install keeps in the folder besides the installed files, while it
; runs or after it was cut short:
!define STAGE ".incoming"         ; the new version, written beside the old one
!define SET_ASIDE ".replaced-"    ; + a number: the old files, while the new ones move in
; The journal of the swap (an INI file): the set-aside folder, which of the
; installed files were there before, and "done" once every new file is in
; place. Written before the first rename; an install cut short there leaves
; it, and the next installer run takes the swap back (or, once done, finishes
; it) before anything else. Each version of it is written whole as
; JOURNAL_NEW, forced to the disk, and then takes the journal's name, so that
; after a power cut the journal is one of its versions or none, never a part.
!define JOURNAL ".install-journal"
!define JOURNAL_NEW ".install-journal.new"
; A journal that cannot be read (not written by this installer, or the disk
; lost it) is kept under this name: while it is there, no set-aside folder is
; removed, as one may hold the only copy of the files installed before.
!define JOURNAL_DAMAGED ".install-journal.damaged"
; The silent install's plug-ins (the System plug-in, which makes the journal
; durable): unpacked here rather than into %TEMP%, which may be full, and
; removed when the installer ends.
!define PLUGINS ".install-plugins"
; Held open for writing, without sharing, while an installer or the
; uninstaller works in the folder: a second one cannot open it and stops.
!define LOCK ".install-lock"

; The log line's time, in UTC: the last write time of a file made for it,
; by the installer's own instructions (no plug-in, whose folder may be what
; cannot be written). Empty when no file can be made. Only IntOp: IntPtrOp
; of a 64-bit installer calls a plug-in. The 100-ns ticks since 1601 (a
; 64-bit number) are divided in 16-bit pieces; the days then become a civil
; date (days to year, month and day after Howard Hinnant's algorithm).
!macro DEFINE_SHARED_FUNCTIONS PREFIX
  Function ${PREFIX}TwoDigits
    Exch $0
    ${If} $0 < 10
      StrCpy $0 "0$0"
    ${EndIf}
    Exch $0
  FunctionEnd

  ; Divides the unsigned 64-bit number in $R0 (high half) and $R1 (low half)
  ; by $R2 (2 to 32767): the quotient in $R0 and $R1, the remainder in $R3.
  Function ${PREFIX}Divide64
    Push $R4
    Push $R5
    Push $R6
    StrCpy $R3 0
    ; The pieces, from the highest: each step's remainder times 65536 plus
    ; the next piece stays under 2^31.
    IntOp $R4 $R0 >>> 16
    IntOp $R5 $R3 << 16
    IntOp $R5 $R5 + $R4
    IntOp $R6 $R5 / $R2      ; quotient piece 3
    IntOp $R3 $R5 % $R2
    IntOp $R4 $R0 & 0xFFFF
    IntOp $R5 $R3 << 16
    IntOp $R5 $R5 + $R4
    IntOp $R4 $R5 / $R2      ; quotient piece 2
    IntOp $R3 $R5 % $R2
    IntOp $R6 $R6 << 16
    IntOp $R0 $R6 | $R4
    IntOp $R4 $R1 >>> 16
    IntOp $R5 $R3 << 16
    IntOp $R5 $R5 + $R4
    IntOp $R6 $R5 / $R2      ; quotient piece 1
    IntOp $R3 $R5 % $R2
    IntOp $R4 $R1 & 0xFFFF
    IntOp $R5 $R3 << 16
    IntOp $R5 $R5 + $R4
    IntOp $R4 $R5 / $R2      ; quotient piece 0
    IntOp $R3 $R5 % $R2
    IntOp $R6 $R6 << 16
    IntOp $R1 $R6 | $R4
    Pop $R6
    Pop $R5
    Pop $R4
  FunctionEnd

  Function ${PREFIX}TimeNow
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $R0
    Push $R1
    Push $R2
    Push $R3
    ClearErrors
    GetTempFileName $0
    GetFileTime $0 $R0 $R1
    ${If} ${Errors}
      Delete $0
      StrCpy $0 ""
    ${Else}
      Delete $0
      ; Seconds since 1601: 10^7 = 128 * 125 * 625.
      StrCpy $R2 128
      Call ${PREFIX}Divide64
      StrCpy $R2 125
      Call ${PREFIX}Divide64
      StrCpy $R2 625
      Call ${PREFIX}Divide64
      ; Days since 1601 and the seconds of the day: 86400 = 128 * 675.
      StrCpy $R2 128
      Call ${PREFIX}Divide64
      StrCpy $2 $R3
      StrCpy $R2 675
      Call ${PREFIX}Divide64
      IntOp $R3 $R3 * 128
      IntOp $2 $2 + $R3              ; seconds of the day
      IntOp $1 $R1 - 134774          ; days since 1970
      IntOp $1 $1 + 719468           ; days since 0000-03-01
      IntOp $3 $1 / 146097           ; era
      IntOp $4 $3 * 146097
      IntOp $1 $1 - $4               ; day of the era
      IntOp $4 $1 / 1460
      IntOp $4 $1 - $4
      IntOp $5 $1 / 36524
      IntOp $4 $4 + $5
      IntOp $5 $1 / 146096
      IntOp $4 $4 - $5
      IntOp $4 $4 / 365              ; year of the era
      IntOp $5 $3 * 400
      IntOp $3 $4 + $5               ; year, from March
      IntOp $5 $4 * 365
      IntOp $0 $4 / 4
      IntOp $5 $5 + $0
      IntOp $0 $4 / 100
      IntOp $5 $5 - $0
      IntOp $1 $1 - $5               ; day of the year, from March
      IntOp $4 $1 * 5
      IntOp $4 $4 + 2
      IntOp $4 $4 / 153              ; month, from March
      IntOp $5 $4 * 153
      IntOp $5 $5 + 2
      IntOp $5 $5 / 5
      IntOp $1 $1 - $5
      IntOp $1 $1 + 1                ; day of the month
      ${If} $4 < 10
        IntOp $4 $4 + 3
      ${Else}
        IntOp $4 $4 - 9
        IntOp $3 $3 + 1
      ${EndIf}
      Push $4
      Call ${PREFIX}TwoDigits
      Pop $4
      Push $1
      Call ${PREFIX}TwoDigits
      Pop $1
      StrCpy $0 "$3-$4-$1"
      IntOp $1 $2 / 3600
      Push $1
      Call ${PREFIX}TwoDigits
      Pop $1
      IntOp $3 $2 % 3600
      IntOp $3 $3 / 60
      Push $3
      Call ${PREFIX}TwoDigits
      Pop $3
      IntOp $2 $2 % 60
      Push $2
      Call ${PREFIX}TwoDigits
      Pop $2
      StrCpy $0 "$0 $1:$3:$2 UTC"
    ${EndIf}
    Pop $R3
    Pop $R2
    Pop $R1
    Pop $R0
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd

  ; Appends a line (on the stack) to the Launcher's install.log.
  Function ${PREFIX}WriteLog
    Exch $0
    Push $1
    Push $2
    Call ${PREFIX}TimeNow
    Pop $2
    CreateDirectory "${DATA_FOLDER}"
    ClearErrors
    FileOpen $1 "${DATA_FOLDER}\install.log" a
    ${IfNot} ${Errors}
      FileSeek $1 0 END
      FileWrite $1 "$2 $0$\r$\n"
      FileClose $1
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Takes the folder's lock; pushes 1, or 0 when another installer or the
  ; uninstaller holds it.
  Function ${PREFIX}TakeLock
    Push $0
    ClearErrors
    FileOpen $0 "$INSTDIR\${LOCK}" w
    ${If} ${Errors}
      StrCpy $0 0
    ${Else}
      StrCpy $Lock $0
      StrCpy $0 1
    ${EndIf}
    Exch $0
  FunctionEnd

  Function ${PREFIX}ReleaseLock
    ${If} $Lock != ""
      FileClose $Lock
      StrCpy $Lock ""
      Delete "$INSTDIR\${LOCK}"
    ${EndIf}
  FunctionEnd

  ; Folders of files set aside by earlier installs: what no longer runs goes.
  Function ${PREFIX}RemoveSetAside
    Push $0
    Push $1
    FindFirst $0 $1 "$INSTDIR\${SET_ASIDE}*"
    ${DoWhile} $1 != ""
      RMDir /r "$INSTDIR\$1"
      FindNext $0 $1
    ${Loop}
    FindClose $0
    Pop $1
    Pop $0
  FunctionEnd
!macroend

Var Lock     ; the handle of the folder's lock, empty when not held

!insertmacro DEFINE_SHARED_FUNCTIONS ""
!insertmacro DEFINE_SHARED_FUNCTIONS "un."

Function .onInit
  ${GetParameters} $0
  StrCpy $Passive 0
  StrCpy $Launch 0
  ClearErrors
  ${GetOptions} $0 "/PASSIVE" $1
  ${IfNot} ${Errors}
  ${AndIfNot} ${Silent}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/LAUNCH" $1
  ${IfNot} ${Errors}
    StrCpy $Launch 1
  ${EndIf}
  StrCpy $NoRegister 0
  ClearErrors
  ${GetOptions} $0 "/NOREGISTER" $1
  ${IfNot} ${Errors}
    StrCpy $NoRegister 1
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Started like any program the user starts: from its own folder, inheriting
; no handles (Exec never passes them on). The Launcher is per user, so no
; elevation is there to shed.
Function StartLauncher
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\tidewick.exe"'
FunctionEnd

Function .onInstSuccess
  ; The finish page's checkbox decides in interactive mode; in passive mode
  ; the silent install below has started it.
  ${If} $Launch == 1
  ${AndIf} ${Silent}
    Call StartLauncher
  ${EndIf}
FunctionEnd

Var Stage    ; the new version, written beside the old one
Var Aside    ; where the old version's files go while the new ones move in
Var Journal  ; the journal's path
Var Failure  ; why the install failed (for the log), empty while it goes well
Var Phase    ; "stage" while the new version is written, then "swap", then "done"
Var Logged   ; 1 once the failure is in the log
Var Unrestored  ; 1 once files of the version before could not be put back
Var Outcome  ; what the progress page says of a failed install

!ifdef TEST_HOOKS
; Test builds only: with TIDEWICK_TEST_INSTALLER_STOP_AT=N the installer
; stops before its Nth rename of an installed file (from 1), creates the file
; named by TIDEWICK_TEST_INSTALLER_STOPPED and waits there to be killed.
Var RenameStep
!macro BEFORE_RENAME
  Push $0
  IntOp $RenameStep $RenameStep + 1
  ReadEnvStr $0 TIDEWICK_TEST_INSTALLER_STOP_AT
  ${If} $0 == $RenameStep
    ReadEnvStr $0 TIDEWICK_TEST_INSTALLER_STOPPED
    FileOpen $0 $0 w
    FileClose $0
    ${Do}
      Sleep 1000
    ${Loop}
  ${EndIf}
  Pop $0
  ClearErrors
!macroend
!else
!macro BEFORE_RENAME
!macroend
!endif

; The old file moves aside, then the new one in; stops at the first failure.
; (Testing the error flag clears it.)
!macro SWAP_IN NAME
  ${If} $Failure == ""
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      !insertmacro BEFORE_RENAME
      Rename "$INSTDIR\${NAME}" "$Aside\${NAME}"
    ${EndIf}
    ${If} ${Errors}
      StrCpy $Failure "cannot replace $INSTDIR\${NAME}: it cannot be moved aside"
    ${Else}
      !insertmacro BEFORE_RENAME
      Rename "$Stage\${NAME}" "$INSTDIR\${NAME}"
      ${If} ${Errors}
        StrCpy $Failure "cannot replace $INSTDIR\${NAME}: the new file cannot take its place"
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

; Records in the journal being written ($R0) whether the old version has the
; file: seen in the folder for the swap's journal ($R1 "swap"), then as the
; swap's journal recorded it.
!macro JOURNAL_OLD_FILE NAME
  ${If} $R1 == "swap"
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      WriteINIStr "$R0" "old" "${NAME}" 1
    ${Else}
      WriteINIStr "$R0" "old" "${NAME}" 0
    ${EndIf}
  ${Else}
    ReadINIStr $R2 "$Journal" "old" "${NAME}"
    WriteINIStr "$R0" "old" "${NAME}" $R2
  ${EndIf}
!macroend

!ifdef TEST_HOOKS
; Test builds only: with TIDEWICK_TEST_INSTALLER_FAIL=<state>:<call> the
; journal's write for that state ("swap" or "done") makes that call
; (CreateFileW, FlushFileBuffers or MoveFileExW) with an argument the system
; refuses, so that the call fails as it would on the machine.
!macro JOURNAL_FAULT CALL VAR BAD
  Push $R9
  ReadEnvStr $R9 TIDEWICK_TEST_INSTALLER_FAIL
  ${If} $R9 == "$R1:${CALL}"
    StrCpy ${VAR} "${BAD}"
  ${EndIf}
  Pop $R9
!macroend
!else
!macro JOURNAL_FAULT CALL VAR BAD
!macroend
!endif

; Puts the journal with the state on the stack ("swap" or "done") in place,
; whole and on the disk: written as a new file, which is forced to the disk
; (FlushFileBuffers; the INI functions only hand it to the file system) and
; then takes the journal's name with a rename written through to the disk.
; Sets $Failure when any step fails; the journal then is as it was.
Function WriteJournal
  Exch $R1
  Push $R0
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  StrCpy $R0 "$INSTDIR\${JOURNAL_NEW}"
  Delete "$R0"
  ClearErrors
  WriteINIStr "$R0" "install" "aside" "$Aside"
  WriteINIStr "$R0" "install" "state" "$R1"
  !insertmacro FOR_EACH_INSTALLED_FILE JOURNAL_OLD_FILE
  ${If} ${Errors}
    StrCpy $R2 ""
  ${Else}
    ; The flush always reports a failure: its error is no sign. What it
    ; wrote is read back.
    FlushINI "$R0"
    ClearErrors
    ReadINIStr $R2 "$R0" "install" "state"
  ${EndIf}
  ${If} ${Errors}
  ${OrIf} $R2 != $R1
    StrCpy $Failure "cannot write $R0"
  ${Else}
    ; GENERIC_WRITE, no sharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL.
    StrCpy $R2 "$R0"
    !insertmacro JOURNAL_FAULT CreateFileW $R2 ""
    System::Call 'kernel32::CreateFileW(w R2, i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .R3 ?e'
    Pop $R5
    ${If} $R3 == -1
    ${OrIf} $R3 == 0
    ${OrIf} $R3 == "error"
      StrCpy $Failure "cannot open $R0 to force it to the disk (error $R5)"
    ${Else}
      StrCpy $R2 $R3
      !insertmacro JOURNAL_FAULT FlushFileBuffers $R2 0
      System::Call 'kernel32::FlushFileBuffers(p R2) i .R4 ?e'
      Pop $R5
      ${If} $R4 == 0
      ${OrIf} $R4 == "error"
        StrCpy $Failure "cannot force $R0 to the disk (error $R5)"
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p R3) i .R4 ?e'
      Pop $R5
      ${If} $R4 == 0
      ${OrIf} $R4 == "error"
        ${If} $Failure == ""
          StrCpy $Failure "cannot close $R0 (error $R5)"
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $Failure == ""
    ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: returns once the
    ; new name is on the disk.
    StrCpy $R2 "$Journal"
    !insertmacro JOURNAL_FAULT MoveFileExW $R2 ""
    System::Call 'kernel32::MoveFileExW(w R0, w R2, i 9) i .R4 ?e'
    Pop $R5
    ${If} $R4 == 0
    ${OrIf} $R4 == "error"
      StrCpy $Failure "cannot put $R0 in the place of $Journal (error $R5)"
    ${EndIf}
  ${EndIf}
  ${If} $Failure != ""
    Delete "$R0"
  ${EndIf}
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R0
  Pop $R1
FunctionEnd

; Whether the journal names the old file as a swap's journal does.
!macro JOURNAL_NAMES_FILE NAME
  ReadINIStr $R2 "$Journal" "old" "${NAME}"
  ${If} $R2 != 1
  ${AndIf} $R2 != 0
    StrCpy $R0 0
  ${EndIf}
!macroend

; Whether the journal can be read as this installer writes it: a set-aside
; folder of this folder, a state, and for each installed file whether the old
; version had it. Pushes 1 when it can, else 0.
Function JournalIsWhole
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  StrCpy $R0 1
  ReadINIStr $R1 "$Journal" "install" "aside"
  StrLen $R3 "$INSTDIR\${SET_ASIDE}"
  StrCpy $R2 $R1 $R3
  ${If} $R2 != "$INSTDIR\${SET_ASIDE}"
    StrCpy $R0 0
  ${EndIf}
  StrCpy $R2 $R1 "" $R3
  IntOp $R3 $R2 + 0
  ${If} $R2 == ""
  ${OrIf} $R3 != $R2
    StrCpy $R0 0
  ${EndIf}
  ReadINIStr $R1 "$Journal" "install" "state"
  ${If} $R1 != "swap"
  ${AndIf} $R1 != "done"
    StrCpy $R0 0
  ${EndIf}
  !insertmacro FOR_EACH_INSTALLED_FILE JOURNAL_NAMES_FILE
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; Undoes SWAP_IN for one file, as the journal tells: the old file comes back
; from the set-aside folder; a new file that had no old one goes. Each step is
; checked; what cannot be put back is added to $R1.
!macro PUT_BACK NAME
  ReadINIStr $R2 "$Journal" "old" "${NAME}"
  ${If} $R2 == 1
    ${If} ${FileExists} "$R0\${NAME}"
      ; A new file that cannot go keeps the old one out too: both are seen.
      ClearErrors
      ${If} ${FileExists} "$INSTDIR\${NAME}"
        Delete "$INSTDIR\${NAME}"
      ${EndIf}
      Rename "$R0\${NAME}" "$INSTDIR\${NAME}"
      ${If} ${Errors}
        StrCpy $R1 "$R1 $INSTDIR\${NAME} (kept as $R0\${NAME})"
      ${EndIf}
    ${EndIf}
    ; Not set aside: the old file never moved.
  ${ElseIf} $R2 == 0
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      ClearErrors
      Delete "$INSTDIR\${NAME}"
      ${If} ${Errors}
        StrCpy $R1 "$R1 $INSTDIR\${NAME} (the new file cannot be removed)"
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

; Takes back the swap the journal describes. Pushes what could not be
; restored (empty when the old version is whole again); the journal goes
; only then.
Function TakeBackSwap
  Push $R0
  Push $R1
  Push $R2
  ReadINIStr $R0 "$Journal" "install" "aside"
  StrCpy $R1 ""
  !insertmacro FOR_EACH_INSTALLED_FILE PUT_BACK
  ${If} $R1 == ""
    RMDir "$R0"
    Delete "$Journal"
  ${EndIf}
  Pop $R2
  Exch
  Pop $R0
  Exch $R1
FunctionEnd

; An install cut short (killed, or the machine stopped) left its journal:
; once every new file was in place it is finished, else it is taken back.
; Sets $Failure when the old version cannot be made whole again (the journal
; and the set-aside files stay for the next run).
Function RecoverInterruptedInstall
  Push $0
  ; Left by an install killed before its first rename, or while it ran.
  RMDir /r "$INSTDIR\${PLUGINS}"
  Delete "$INSTDIR\${JOURNAL_NEW}"
  StrCpy $0 1
  ${If} ${FileExists} "$Journal"
    Call JournalIsWhole
    Pop $0
  ${EndIf}
  ${If} $0 == 0
    ; Nothing of it can be taken back, nor may anything it set aside go: the
    ; journal stays as a mark that keeps the set-aside folders, and this
    ; install goes on, so that the folder holds one version again.
    ${If} ${FileExists} "$INSTDIR\${JOURNAL_DAMAGED}"
      Delete "$Journal"
    ${Else}
      Rename "$Journal" "$INSTDIR\${JOURNAL_DAMAGED}"
    ${EndIf}
    ${If} ${FileExists} "$Journal"
      StrCpy $Failure "an earlier install was cut short, and its journal $Journal can neither be read nor set aside"
    ${Else}
      Push "an earlier install into $INSTDIR was cut short, and its journal cannot be read: nothing of it was taken back, and the folders it may have set files aside in ($INSTDIR\${SET_ASIDE}*) stay until $INSTDIR\${JOURNAL_DAMAGED} is deleted"
      Call WriteLog
      DetailPrint "An earlier install was cut short, and its journal cannot be read: the files it set aside stay."
    ${EndIf}
  ${ElseIf} ${FileExists} "$Journal"
    ReadINIStr $0 "$Journal" "install" "state"
    ${If} $0 == "done"
      Delete "$Journal"
    ${Else}
      Call TakeBackSwap
      Pop $0
      ${If} $0 != ""
        StrCpy $Unrestored 1
        StrCpy $Failure "an earlier install was cut short, and these could not be restored:$0"
      ${Else}
        DetailPrint "An earlier install was cut short: the version before it is back."
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

; Takes back whatever this install changed, so that the folder holds the
; version installed before; what cannot be restored goes into $Failure.
Function TakeBackThisInstall
  Push $0
  ${If} $Phase == "swap"
    Call TakeBackSwap
    Pop $0
    ${If} $0 != ""
      StrCpy $Unrestored 1
      StrCpy $Failure "$Failure; and these could not be restored:$0"
    ${EndIf}
  ${EndIf}
  ${If} $Phase == "stage"
    ; Stopped while its journal was written (by the plug-in that makes it
    ; durable, say, failing to unpack): nothing was renamed.
    Delete "$INSTDIR\${JOURNAL_NEW}"
    ${If} $Aside != ""
      RMDir "$Aside"
    ${EndIf}
  ${EndIf}
  ${If} $Phase == "stage"
  ${OrIf} $Phase == "swap"
    SetOutPath "$INSTDIR"
    RMDir /r "$Stage"
  ${EndIf}
  StrCpy $Phase ""
  Pop $0
FunctionEnd

; A failed install: taken back, the reason in the Launcher's own log. Once.
Function RecordFailure
  ${If} $Logged != 1
    StrCpy $Logged 1
    ${If} $Failure == ""
      StrCpy $Failure "cannot write the new version in $Stage"
    ${EndIf}
    Call TakeBackThisInstall
    Push "installing ${PRODUCT} ${VERSION} into $INSTDIR failed: $Failure"
    Call WriteLog
    ${If} $Unrestored == 1
      StrCpy $Outcome "$(NotRestored) $Failure"
    ${Else}
      StrCpy $Outcome "$(NotInstalled) $Failure"
    ${EndIf}
    DetailPrint "$Outcome"
    Call ReleaseLock
  ${EndIf}
  SetErrorLevel 2
FunctionEnd

; Ends a failed install: in silent mode by itself with 2, after starting the
; Launcher that was installed before when asked to start one; interactively
; on the progress page, which shows the reason.
Function InstallFailed
  Call RecordFailure
  ${If} ${Silent}
    ${If} $Launch == 1
    ${AndIf} ${FileExists} "$INSTDIR\tidewick.exe"
      Call StartLauncher
    ${EndIf}
    Quit
  ${EndIf}
  Abort "$Outcome"
FunctionEnd

; The installer's own stops (a file it cannot write while unpacking, a full
; disk) end the install here, without a question in silent mode.
Function .onInstFailed
  Call RecordFailure
  ${If} ${Silent}
  ${AndIf} $Launch == 1
  ${AndIf} ${FileExists} "$INSTDIR\tidewick.exe"
    Call StartLauncher
  ${EndIf}
FunctionEnd

; Passive mode: a progress window over a silent install of this same
; installer. The installer's own messages (a file it cannot write, a full
; disk, its plug-in folder) would ask in a window; in silent mode they take
; their default and the install is taken back, logged and ended with 2, which
; this window hands on.
Function InstallPassively
  Push $0
  Push $1
  StrCpy $0 "/S"
  ${If} $Launch == 1
    StrCpy $0 "$0 /LAUNCH"
  ${EndIf}
  ${If} $NoRegister == 1
    StrCpy $0 "$0 /NOREGISTER"
  ${EndIf}
  ClearErrors
  ExecWait '"$EXEPATH" $0 /D=$INSTDIR' $1
  ${If} ${Errors}
    ; Ends as the silent install would have: no page, the Launcher there
    ; started when asked for, 2.
    StrCpy $Failure "cannot start $EXEPATH"
    Call RecordFailure
    ${If} $Launch == 1
    ${AndIf} ${FileExists} "$INSTDIR\tidewick.exe"
      Call StartLauncher
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${ElseIf} $1 == 2
    SetErrorLevel 2
    Quit
  ${ElseIf} $1 != 0
  ${OrIf} ${FileExists} "$INSTDIR\${JOURNAL}"
    ; Ended without its own word (killed, say: under Wine a killed program
    ; even ends with 0, yet its journal is there), perhaps between the two
    ; renames of a file. What its journal describes is finished or taken
    ; back here, so that the Launcher to start is there; unless another
    ; installer holds the folder by now, which then does it itself.
    StrCpy $Failure ""
    StrCpy $Journal "$INSTDIR\${JOURNAL}"
    Call TakeLock
    Pop $0
    ${If} $0 == 1
      Call RecoverInterruptedInstall
    ${EndIf}
    ${If} $Failure == ""
      StrCpy $Failure "the install ended with $1"
    ${Else}
      StrCpy $Failure "the install ended with $1; $Failure"
    ${EndIf}
    Call RecordFailure
    ${If} $Launch == 1
    ${AndIf} ${FileExists} "$INSTDIR\tidewick.exe"
      Call StartLauncher
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; The uninstall entry's size: the installed files, in KiB (IntOp, as the
; time above: no plug-in).
!macro ADD_SIZE NAME
  ClearErrors
  FileOpen $1 "$INSTDIR\${NAME}" r
  ${IfNot} ${Errors}
    FileSeek $1 0 END $2
    FileClose $1
    IntOp $0 $0 + $2
  ${EndIf}
!macroend

Section "tidewick" SecMain
  ${If} $Passive == 1
    Call InstallPassively
  ${Else}
    StrCpy $Failure ""
    StrCpy $Phase ""
    StrCpy $Stage "$INSTDIR\${STAGE}"
    StrCpy $Journal "$INSTDIR\${JOURNAL}"

    ClearErrors
    CreateDirectory "$INSTDIR"
    ${If} ${Errors}
      StrCpy $Failure "cannot create $INSTDIR"
      Call InstallFailed
    ${EndIf}
    Call TakeLock
    Pop $0
    ${If} $0 != 1
      ; What holds the folder may be the uninstaller or an interactive
      ; installer, which start no Launcher: the one there now starts when
      ; asked for.
      StrCpy $Logged 1
      StrCpy $Failure "another installer is installing into $INSTDIR"
      Push "installing ${PRODUCT} ${VERSION} into $INSTDIR failed: $Failure"
      Call WriteLog
      SetErrorLevel 2
      ${If} ${Silent}
        ${If} $Launch == 1
        ${AndIf} ${FileExists} "$INSTDIR\tidewick.exe"
          Call StartLauncher
        ${EndIf}
        Quit
      ${EndIf}
      Abort "$(NotInstalled) $Failure"
    ${EndIf}
    Call RecoverInterruptedInstall
    ${If} $Failure != ""
      Call InstallFailed
    ${EndIf}

    ; 1. The new version is written beside the old one, which stays as it is.
    ; Whether the folder can be cleared and written at all is tried first.
    ClearErrors
    RMDir /r "$Stage"
    ${If} ${FileExists} "$Stage\*.*"
      StrCpy $Failure "cannot clear $Stage: a file in it is in use"
      Call InstallFailed
    ${EndIf}
    StrCpy $Phase "stage"
    ClearErrors
    CreateDirectory "$Stage"
    FileOpen $0 "$Stage\.probe" w
    ${If} ${Errors}
      StrCpy $Failure "cannot write in $Stage"
      Call InstallFailed
    ${EndIf}
    FileClose $0
    Delete "$Stage\.probe"
    SetOutPath "$Stage"
    ; A file that cannot be written ends the install here (.onInstFailed).
    File "/oname=tidewick.exe" "${LAUNCHER}"
    File "/oname=tidewick-desk.exe" "${ENGINE}"
    File "/oname=WebView2Loader.dll" "${LOADER}"
    File "/oname=tidewick.ico" "${ICON}"
    ClearErrors
    WriteUninstaller "$Stage\uninstall.exe"
    ${If} ${Errors}
      StrCpy $Failure "cannot write $Stage\uninstall.exe"
      Call InstallFailed
    ${EndIf}

    ; 2. The journal, then the old files move aside and the new ones take
    ; their places; on any failure the old ones come back.
    StrCpy $0 0
    ${Do}
      StrCpy $Aside "$INSTDIR\${SET_ASIDE}$0"
      ${IfNot} ${FileExists} "$Aside"
        ${Break}
      ${EndIf}
      IntOp $0 $0 + 1
    ${Loop}
    ClearErrors
    CreateDirectory "$Aside"
    ${If} ${Errors}
      StrCpy $Failure "cannot create $Aside"
      Call InstallFailed
    ${EndIf}
    ; The plug-ins of a silent install go into the folder (a window's are in
    ; %TEMP% already, where its pages put theirs).
    ${If} $PLUGINSDIR == ""
      ClearErrors
      CreateDirectory "$INSTDIR\${PLUGINS}"
      ${If} ${Errors}
        StrCpy $Failure "cannot create $INSTDIR\${PLUGINS}"
        RMDir "$Aside"
        Call InstallFailed
      ${EndIf}
      UnsafeStrCpy $PLUGINSDIR "$INSTDIR\${PLUGINS}"
    ${EndIf}
    Push "swap"
    Call WriteJournal
    ${If} $Failure != ""
      RMDir "$Aside"
      Call InstallFailed
    ${EndIf}
    StrCpy $Phase "swap"
    !insertmacro FOR_EACH_INSTALLED_FILE SWAP_IN
    ${If} $Failure != ""
      Call InstallFailed
    ${EndIf}
    ; Done on the disk before any set-aside file goes.
    Push "done"
    Call WriteJournal
    ${If} $Failure != ""
      Call InstallFailed
    ${EndIf}
    StrCpy $Phase "done"
    SetOutPath "$INSTDIR"
    RMDir "$Stage"
    ; The Launcher records the kind of package it ships in (nsis) itself; the
    ; file earlier versions kept beside it for that goes.
    Delete "$INSTDIR\installer-kind"
    Delete "$Journal"
    ; 3. The old files go, except those still running: a later install
    ; removes them. Those that earlier installs set aside go only now, once
    ; the folder holds this version whole (one of them may hold the only
    ; copy of a file of the version before, when an install was cut short
    ; before its journal reached the disk), and not at all while a journal
    ; that could not be read is kept.
    RMDir /r "$Aside"
    ${IfNot} ${FileExists} "$INSTDIR\${JOURNAL_DAMAGED}"
      Call RemoveSetAside
    ${EndIf}

    ; The new version is in place: what fails from here is logged, and the
    ; install stands. A copy outside the registered install leaves the
    ; entries, which belong to that install, as they are.
    ${If} $NoRegister != 1
      Call Register
    ${EndIf}
    Call ReleaseLock
  ${EndIf}
SectionEnd

; Gives the Start-menu shortcut the Launcher's application user model id,
; through the shortcut's property store; sets the error flag when it cannot.
Function GiveShortcutAppId
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R6 "error"
  ; CLSID_ShellLink as IShellLinkW, in this process.
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
      g "{000214F9-0000-0000-C000-000000000046}", *p .R0) i .R1'
  ${If} $R1 = 0
    ; IPersistFile: Load (5), Save (6).
    System::Call '$R0->0(g "{0000010B-0000-0000-C000-000000000046}", *p .R2) i .R1'
    ${If} $R1 = 0
      ; STGM_READWRITE
      System::Call '$R2->5(w "$SMPROGRAMS\tidewick.lnk", i 2) i .R1'
      ${If} $R1 = 0
        ; IPropertyStore: SetValue (6), Commit (7).
        System::Call '$R0->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .R3) i .R1'
        ${If} $R1 = 0
          ; PKEY_AppUserModel_ID, and a PROPVARIANT of VT_LPWSTR (31) that
          ; points at the id.
          System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .R4'
          System::Call '*(&w128 "${APP_ID}") p .R5'
          System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p R5, p 0) p .R1'
          System::Call '$R3->6(p R4, p R1) i .R6'
          System::Free $R1
          ${If} $R6 = 0
            System::Call '$R3->7() i .R6'
          ${EndIf}
          ${If} $R6 = 0
            System::Call '$R2->6(p 0, i 1) i .R6'
          ${EndIf}
          System::Free $R4
          System::Free $R5
          System::Call '$R3->2()'
        ${EndIf}
      ${EndIf}
      System::Call '$R2->2()'
    ${EndIf}
    System::Call '$R0->2()'
  ${EndIf}
  ${If} $R6 != 0
    SetErrors
  ${EndIf}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; The Start-menu shortcut, with the Launcher's application user model id, and
; the Settings → Apps entry, for the install in $INSTDIR; a failure is logged.
Function Register
  ClearErrors
  CreateShortCut "$SMPROGRAMS\tidewick.lnk" "$INSTDIR\tidewick.exe" "" "$INSTDIR\tidewick.ico" 0
  ${IfNot} ${Errors}
    Call GiveShortcutAppId
  ${EndIf}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tidewick.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  StrCpy $0 0
  !insertmacro FOR_EACH_INSTALLED_FILE ADD_SIZE
  IntOp $0 $0 / 1024
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} ${Errors}
    Push "installed ${PRODUCT} ${VERSION} into $INSTDIR, but its Start-menu or Settings entry cannot be written"
    Call WriteLog
  ${EndIf}
FunctionEnd

; The uninstaller.

; Whether a program file can be replaced (a running program's file, or a
; library a running program has loaded, cannot be opened for writing): pushes
; 1 when free, 0 when in use.
Function un.ProgramFree
  Exch $0  ; the file
  Push $1
  ClearErrors
  ; "a" opens an existing file for writing and changes nothing in it.
  FileOpen $1 "$0" a
  ${If} ${Errors}
    StrCpy $0 0
  ${Else}
    FileClose $1
    StrCpy $0 1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

Function un.AddBusy
  Exch $0
  ${If} $UnBusy == ""
    StrCpy $UnBusy $0
  ${Else}
    StrCpy $UnBusy "$UnBusy, $0"
  ${EndIf}
  Pop $0
FunctionEnd

; Adds to $UnBusy every program and library in use in a folder (on the
; stack) and its subfolders: the installed ones, those set aside by updates,
; and any other. The uninstaller itself, when it runs in place, does not count.
Function un.FindBusyIn
  Exch $0
  Push $1
  Push $2
  Push $3
  FindFirst $1 $2 "$0\*.*"
  ${DoWhile} $2 != ""
    ${If} $2 != "."
    ${AndIf} $2 != ".."
      ${If} ${FileExists} "$0\$2\*.*"
        Push "$0\$2"
        Call un.FindBusyIn
      ${Else}
        StrCpy $3 $2 4 -4
        ${If} $3 == ".exe"
        ${OrIf} $3 == ".dll"
          ${If} "$0\$2" != "$EXEPATH"
            Push "$0\$2"
            Call un.ProgramFree
            Pop $3
            ${If} $3 == 0
              Push "$0\$2"
              Call un.AddBusy
            ${EndIf}
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Waits up to 30 s (every 250 ms) for every program in the folder to end: the
; Launcher that started the uninstaller may still be quitting. Pushes 1 once
; none runs, else 0 with $UnBusy naming them.
Function un.WaitUntilFree
  Push $0
  StrCpy $0 0
  ${Do}
    StrCpy $UnBusy ""
    Push "$INSTDIR"
    Call un.FindBusyIn
    ${If} $UnBusy == ""
    ${OrIf} $0 >= 120
      ${Break}
    ${EndIf}
    ${If} $0 == 0
      DetailPrint "$(un.Waiting)"
    ${EndIf}
    Sleep 250
    IntOp $0 $0 + 1
  ${Loop}
  ${If} $UnBusy == ""
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Exch $0
FunctionEnd

; Ends the uninstall with 2 and nothing removed: the reason in the log, and
; interactively on the progress page.
Function un.Refuse
  Exch $0
  Push "uninstalling ${PRODUCT} from $INSTDIR failed: $0"
  Call un.WriteLog
  Call un.ReleaseLock
  SetErrorLevel 2
  ${If} ${Silent}
    Quit
  ${EndIf}
  Abort $0
FunctionEnd

; Asks Retry/Cancel, naming what runs, when a user is there to answer; in
; silent mode refuses at once.
Function un.EnsureFree
  Push $0
  ${Do}
    Call un.WaitUntilFree
    Pop $0
    ${If} $0 == 1
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      StrCpy $0 cancel
    ${Else}
      StrCpy $0 retry
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(un.Busy)" /SD IDCANCEL IDRETRY +2
      StrCpy $0 cancel
    ${EndIf}
    ${If} $0 == cancel
      Push "$(un.BusyAbort) $UnBusy"
      Call un.Refuse
    ${EndIf}
  ${Loop}
  Pop $0
FunctionEnd

; Whether anything of the install is left in the folder (the user's own files
; may stay): pushes 1 when something is.
!macro UN_INSTALLED_LEFT NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    Push "$INSTDIR\${NAME}"
    Call un.AddBusy
  ${EndIf}
!macroend

; The folders that updates downloaded into in the temporary folder, and the
; installers that earlier versions left there: only names that begin as the
; Launcher names them (a pattern may also match a file by its short name).
Function un.RemoveUpdateDownloads
  Push $0
  Push $1
  Push $2
  Push $3
  StrLen $3 "${UPDATE_DOWNLOAD_PREFIX}"
  FindFirst $0 $1 "$TEMP\${UPDATE_DOWNLOAD_PREFIX}*"
  ${DoWhile} $1 != ""
    StrCpy $2 $1 $3
    ${If} $2 == "${UPDATE_DOWNLOAD_PREFIX}"
      ${If} ${FileExists} "$TEMP\$1\*.*"
        RMDir /r "$TEMP\$1"
      ${Else}
        Delete "$TEMP\$1"
      ${EndIf}
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Section "Uninstall"
  ClearErrors
  Call un.TakeLock
  Pop $0
  ${If} $0 != 1
    Push "$(un.Installing)"
    Call un.Refuse
  ${EndIf}
  Call un.EnsureFree

  ; Leftovers of earlier updates and of installs cut short.
  Call un.RemoveSetAside
  RMDir /r "$INSTDIR\${STAGE}"
  RMDir /r "$INSTDIR\${PLUGINS}"
  Delete "$INSTDIR\${JOURNAL}"
  Delete "$INSTDIR\${JOURNAL_NEW}"
  Delete "$INSTDIR\${JOURNAL_DAMAGED}"
  Delete "$INSTDIR\installer-kind"
  Delete "$INSTDIR\tidewick.exe"
  Delete "$INSTDIR\tidewick-desk.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\tidewick.ico"
  Delete "$INSTDIR\uninstall.exe"
  Call un.ReleaseLock
  ; Only when empty: whatever else is there is not ours.
  RMDir "$INSTDIR"

  ; The entries go once nothing of the install is left, so that an install
  ; that could not be removed whole can still be found and removed.
  StrCpy $UnBusy ""
  !insertmacro FOR_EACH_INSTALLED_FILE UN_INSTALLED_LEFT
  !insertmacro UN_INSTALLED_LEFT "${STAGE}"
  !insertmacro UN_INSTALLED_LEFT "${JOURNAL}"
  !insertmacro UN_INSTALLED_LEFT "${JOURNAL_NEW}"
  !insertmacro UN_INSTALLED_LEFT "${JOURNAL_DAMAGED}"
  !insertmacro UN_INSTALLED_LEFT "${PLUGINS}"
  !insertmacro UN_INSTALLED_LEFT "${SET_ASIDE}*"
  ; Run in place (_?=), the uninstaller cannot remove itself: no failure.
  ; The entries are the registered install's: a copy's uninstaller (one that
  ; an update of a copied Launcher wrote) leaves them to it.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $UnBusy == ""
  ${OrIf} $UnBusy == "$EXEPATH"
    ${If} $1 == "$INSTDIR"
      Delete "$SMPROGRAMS\tidewick.lnk"
      DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${EndIf}
  ${EndIf}

  ; What the Launcher wrote elsewhere goes too; the user's own files (the
  ; Engine's workspace, anything else in these folders) stay. Those folders
  ; are shared by every copy of the Launcher, so they too belong to the
  ; registered install, and a copy's uninstaller leaves them.
  ${If} $1 == "$INSTDIR"
    RMDir /r "${DATA_FOLDER}"
    Call un.RemoveUpdateDownloads
  ${EndIf}

  ${If} $UnBusy != ""
  ${AndIf} $UnBusy != "$EXEPATH"
    Push "uninstalling ${PRODUCT} from $INSTDIR left: $UnBusy"
    Call un.WriteLog
    DetailPrint "$(un.Left) $UnBusy"
    SetErrorLevel 2
  ${EndIf}
SectionEnd
