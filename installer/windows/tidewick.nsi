; The tidewick installer: a per-user install, no administrator rights.
;
; Built by makensis with the payload and the version given as defines, so
; this script holds no build paths:
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1.2 -DLAUNCHER=…/tidewick.exe
;            -DENGINE=…/tidewick-desk.exe -DLOADER=…/WebView2Loader.dll
;            -DICON=…/icon.ico -DOUTFILE=…/setup.exe tidewick.nsi
;
; Switches of the installer:
;   /S          silent: no window at all. Ends with 0 when installed, 2 when
;               nothing could be installed (a copy of tidewick kept running).
;   /PASSIVE    a progress window only: no questions, every page but the
;               progress page skipped, and the window closes by itself when
;               done. On failure the window stays, with the reason; ends with 2.
;   /LAUNCH     start the installed tidewick once installed (with /S or
;               /PASSIVE; the interactive finish page has its own checkbox).
;   /D=folder   install there instead of the folder of an earlier install or
;               %LOCALAPPDATA%\Programs\tidewick. Comes last, unquoted.
; The update hand-off runs: setup.exe /PASSIVE /LAUNCH /D=<install folder>
;
; Switches of the uninstaller (uninstall.exe in the install folder):
;   /S          silent, as above.
;   _?=folder   run in place instead of from a temporary copy (the
;               uninstaller then cannot remove itself, nor the folder).

!ifndef VERSION | LAUNCHER | ENGINE | LOADER | ICON | OUTFILE
  !error "Give VERSION, LAUNCHER, ENGINE, LOADER, ICON and OUTFILE with -D"
!endif
; UNINSTALLER_FINALIZE, when given, is a command run on the uninstaller
; ("%1") after makensis writes it and before it is packed: the release tool
; signs it there.
!ifdef UNINSTALLER_FINALIZE
  !uninstfinalize '${UNINSTALLER_FINALIZE}'
!endif

Unicode true
; 64-bit: the Launcher is 64-bit, and the installer needs no 32-bit layer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "tidewick"
!define PUBLISHER "Brackenfold"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The one folder the Launcher writes to (its web view's data): the
; application identifier under %LOCALAPPDATA% (cmake/BuildSettings.cmake).
!define DATA_FOLDER "$LOCALAPPDATA\com.brackenfold.tidewicklauncher"
; The name the Launcher gives the installers that updates download into the
; temporary folder (src/platform/windows/installer.cpp).
!define UPDATE_INSTALLERS "$TEMP\tidewick-setup-*"

Name "${PRODUCT}"
BrandingText "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the earlier install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
; A file that cannot be written ends the install rather than being skipped:
; a skipped file would leave a mix of two versions.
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

LangString Busy ${LANG_ENGLISH} "tidewick is still running, so its files cannot be replaced.$\r$\nQuit tidewick, then choose Retry."
LangString Busy ${LANG_KOREAN} "tidewick이 아직 실행 중이라 파일을 바꿀 수 없습니다.$\r$\ntidewick을 종료한 뒤 [다시 시도]를 누르세요."
LangString BusyAbort ${LANG_ENGLISH} "tidewick is still running: nothing was installed."
LangString BusyAbort ${LANG_KOREAN} "tidewick이 아직 실행 중이라 아무것도 설치하지 않았습니다."
LangString Waiting ${LANG_ENGLISH} "Waiting for tidewick to quit…"
LangString Waiting ${LANG_KOREAN} "tidewick이 종료되기를 기다리는 중…"
LangString un.Waiting ${LANG_ENGLISH} "Waiting for tidewick to quit…"
LangString un.Waiting ${LANG_KOREAN} "tidewick이 종료되기를 기다리는 중…"
LangString un.Busy ${LANG_ENGLISH} "tidewick is still running, so it cannot be removed.$\r$\nQuit tidewick, then choose Retry."
LangString un.Busy ${LANG_KOREAN} "tidewick이 아직 실행 중이라 제거할 수 없습니다.$\r$\ntidewick을 종료한 뒤 [다시 시도]를 누르세요."
LangString un.BusyAbort ${LANG_ENGLISH} "tidewick is still running: nothing was removed."
LangString un.BusyAbort ${LANG_KOREAN} "tidewick이 아직 실행 중이라 아무것도 제거하지 않았습니다."

; Waiting until tidewick's programs in $INSTDIR are free to be replaced (a
; running program's file cannot be opened for writing), for the installer and
; the uninstaller alike. The update hand-off ends the old Launcher only after
; starting this installer, and the Engine ends once its input closes, so
; WaitUntilFree polls every 250 ms for up to 30 s; it pushes 1 once both are
; free, 0 when they are still busy.
!macro DEFINE_WAIT_UNTIL_FREE PREFIX
  Function ${PREFIX}ProgramFree
    Exch $0  ; the file
    Push $1
    ${If} ${FileExists} "$0"
      ClearErrors
      ; "a" opens an existing file for writing and changes nothing in it.
      FileOpen $1 "$0" a
      ${If} ${Errors}
        StrCpy $0 0
      ${Else}
        FileClose $1
        StrCpy $0 1
      ${EndIf}
    ${Else}
      StrCpy $0 1
    ${EndIf}
    Pop $1
    Exch $0
  FunctionEnd

  Function ${PREFIX}WaitUntilFree
    Push $0
    Push $1
    Push $2
    StrCpy $2 0
    ${Do}
      Push "$INSTDIR\tidewick.exe"
      Call ${PREFIX}ProgramFree
      Pop $0
      Push "$INSTDIR\tidewick-desk.exe"
      Call ${PREFIX}ProgramFree
      Pop $1
      ${If} $0$1 == 11
        StrCpy $0 1
        ${Break}
      ${EndIf}
      ${If} $2 >= 120
        StrCpy $0 0
        ${Break}
      ${EndIf}
      ${If} $2 == 0
        DetailPrint "$(${PREFIX}Waiting)"
      ${EndIf}
      Sleep 250
      IntOp $2 $2 + 1
    ${Loop}
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd

  ; Waits; once the wait is over, asks Retry/Cancel when a user is there to
  ; answer, and otherwise ends with 2 and the reason.
  Function ${PREFIX}EnsureFree
    Push $0
    ${Do}
      Call ${PREFIX}WaitUntilFree
      Pop $0
      ${If} $0 == 1
        ${Break}
      ${EndIf}
      ; Nobody to ask in silent and passive mode.
      StrCpy $0 cancel
      ${IfNot} ${Silent}
      ${AndIf} $Passive != 1
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(${PREFIX}Busy)" /SD IDCANCEL IDCANCEL +2
        StrCpy $0 retry
      ${EndIf}
      ${If} $0 == cancel
        SetErrorLevel 2
        Abort "$(${PREFIX}BusyAbort)"
      ${EndIf}
    ${Loop}
    Pop $0
  FunctionEnd
!macroend

; The uninstaller has no passive mode: $Passive stays empty there.
!insertmacro DEFINE_WAIT_UNTIL_FREE ""
!insertmacro DEFINE_WAIT_UNTIL_FREE "un."

Function .onInit
  ${GetParameters} $0
  StrCpy $Passive 0
  StrCpy $Launch 0
  ClearErrors
  ${GetOptions} $0 "/PASSIVE" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/LAUNCH" $1
  ${IfNot} ${Errors}
    StrCpy $Launch 1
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
  ; The finish page's checkbox decides in interactive mode.
  ${If} $Launch == 1
    ${If} ${Silent}
    ${OrIf} $Passive == 1
      Call StartLauncher
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "tidewick" SecMain
  ; Nothing is written until no copy of tidewick runs from the folder, so
  ; an update never leaves a mix of old and new files.
  Call EnsureFree

  SetOutPath "$INSTDIR"
  File "/oname=tidewick.exe" "${LAUNCHER}"
  File "/oname=tidewick-desk.exe" "${ENGINE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  File "/oname=tidewick.ico" "${ICON}"
  ; The Launcher records the kind of package it ships in (nsis) itself; the
  ; file earlier versions kept beside it for that goes.
  Delete "$INSTDIR\installer-kind"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\tidewick.lnk" "$INSTDIR\tidewick.exe" "" "$INSTDIR\tidewick.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tidewick.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Call un.EnsureFree

  Delete "$INSTDIR\tidewick.exe"
  Delete "$INSTDIR\tidewick-desk.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\tidewick.ico"
  Delete "$INSTDIR\installer-kind"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever else is there is not ours.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\tidewick.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; What the Launcher wrote elsewhere goes too; the user's own files (the
  ; Engine's workspace, anything else in these folders) stay.
  RMDir /r "${DATA_FOLDER}"
  Delete "${UPDATE_INSTALLERS}"
SectionEnd
