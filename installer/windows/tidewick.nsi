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
;               nothing could be installed.
;   /PASSIVE    a progress window only: no questions, every page but the
;               progress page skipped, and the window closes by itself, also
;               on failure (ends with 2).
; Running copies of tidewick do not hold an install up: their files are
; renamed aside (Windows lets a running program's file be renamed) and go at
; a later install. The new version is written beside the old one first and
; then takes its place file by file; if any step fails, the old files go back,
; so the folder holds one version whole. A failure is logged in
; %LOCALAPPDATA%\com.brackenfold.tidewicklauncher\install.log, and with
; /LAUNCH the Launcher that was installed before starts again.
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
; signs it there. A failure of the command fails the build, so that a signed
; installer never carries an unsigned uninstaller.
!ifdef UNINSTALLER_FINALIZE
  !uninstfinalize '${UNINSTALLER_FINALIZE}' = 0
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

LangString NotInstalled ${LANG_ENGLISH} "Nothing was installed; the version installed before is as it was:"
LangString NotInstalled ${LANG_KOREAN} "아무것도 설치하지 않았습니다. 이전에 설치된 버전은 그대로입니다:"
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

; Only the uninstaller waits: an install renames running files aside.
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

; The files of an install, in the order in which they take their places.
!macro FOR_EACH_INSTALLED_FILE STEP
  !insertmacro ${STEP} "tidewick.exe"
  !insertmacro ${STEP} "tidewick-desk.exe"
  !insertmacro ${STEP} "WebView2Loader.dll"
  !insertmacro ${STEP} "tidewick.ico"
  !insertmacro ${STEP} "uninstall.exe"
!macroend

; The old file moves aside, then the new one in; stops at the first failure.
; (Testing the error flag clears it.)
!macro SWAP_IN NAME
  ${If} $Failure == ""
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      Rename "$INSTDIR\${NAME}" "$Aside\${NAME}"
    ${EndIf}
    ${If} ${Errors}
      StrCpy $Failure "cannot replace $INSTDIR\${NAME}: it cannot be moved aside"
    ${Else}
      Rename "$Stage\${NAME}" "$INSTDIR\${NAME}"
      ${If} ${Errors}
        StrCpy $Failure "cannot replace $INSTDIR\${NAME}: the new file cannot take its place"
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

; Undoes SWAP_IN: the old file comes back; a new file that had no old one goes.
!macro PUT_BACK NAME
  ${If} ${FileExists} "$Aside\${NAME}"
    Delete "$INSTDIR\${NAME}"
    Rename "$Aside\${NAME}" "$INSTDIR\${NAME}"
  ${ElseIfNot} ${FileExists} "$Stage\${NAME}"
    Delete "$INSTDIR\${NAME}"
  ${EndIf}
!macroend

Var Stage    ; the new version, written beside the old one
Var Aside    ; where the old version's files go while the new ones move in
Var Failure  ; why the install failed (for the log), empty while it goes well

; Folders of files set aside by earlier installs: what no longer runs goes.
!macro DEFINE_REMOVE_SET_ASIDE PREFIX
  Function ${PREFIX}RemoveSetAside
    Push $0
    Push $1
    FindFirst $0 $1 "$INSTDIR\.replaced-*"
    ${DoWhile} $1 != ""
      RMDir /r "$INSTDIR\$1"
      FindNext $0 $1
    ${Loop}
    FindClose $0
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro DEFINE_REMOVE_SET_ASIDE ""
!insertmacro DEFINE_REMOVE_SET_ASIDE "un."

; A folder of its own for this install's set-aside files.
Function MakeAside
  Push $0
  StrCpy $0 0
  ${Do}
    StrCpy $Aside "$INSTDIR\.replaced-$0"
    ${IfNot} ${FileExists} "$Aside"
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  Pop $0
  ClearErrors
  CreateDirectory "$Aside"
  ${If} ${Errors}
    StrCpy $Failure "cannot create $Aside"
  ${EndIf}
FunctionEnd

; A failed install: the reason goes in the Launcher's own log; in passive
; and silent mode the installer ends by itself with 2, after starting the
; Launcher that was installed before when asked to start one.
Function InstallFailed
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $R0
  CreateDirectory "${DATA_FOLDER}"
  ClearErrors
  FileOpen $0 "${DATA_FOLDER}\install.log" a
  ${IfNot} ${Errors}
    FileSeek $0 0 END
    ${GetTime} "" "L" $1 $2 $3 $4 $5 $6 $R0
    FileWrite $0 "$3-$2-$1 $5:$6:$R0 installing ${PRODUCT} ${VERSION} failed: $Failure$\r$\n"
    FileClose $0
  ${EndIf}
  Pop $R0
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  DetailPrint "$(NotInstalled) $Failure"
  SetErrorLevel 2
  ${If} ${Silent}
  ${OrIf} $Passive == 1
    ${If} $Launch == 1
    ${AndIf} ${FileExists} "$INSTDIR\tidewick.exe"
      Call StartLauncher
    ${EndIf}
    Quit
  ${EndIf}
  Abort "$(NotInstalled) $Failure"
FunctionEnd

Section "tidewick" SecMain
  StrCpy $Failure ""
  Call RemoveSetAside

  ; 1. The new version is written beside the old one, which stays as it is.
  ; The folder is new and ours, so nothing in it is in use; whether it can be
  ; written at all is tried first, so that no write error asks a question.
  StrCpy $Stage "$INSTDIR\.incoming"
  RMDir /r "$Stage"
  ClearErrors
  CreateDirectory "$Stage"
  FileOpen $0 "$Stage\.probe" w
  ${If} ${Errors}
    StrCpy $Failure "cannot write in $Stage"
    RMDir /r "$Stage"
    Call InstallFailed
  ${EndIf}
  FileClose $0
  Delete "$Stage\.probe"
  SetOutPath "$Stage"
  File "/oname=tidewick.exe" "${LAUNCHER}"
  File "/oname=tidewick-desk.exe" "${ENGINE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  File "/oname=tidewick.ico" "${ICON}"
  ClearErrors
  WriteUninstaller "$Stage\uninstall.exe"
  ${If} ${Errors}
    StrCpy $Failure "cannot write $Stage\uninstall.exe"
    RMDir /r "$Stage"
    Call InstallFailed
  ${EndIf}

  ; 2. The old files move aside and the new ones take their places; on any
  ; failure the old ones come back.
  Call MakeAside
  !insertmacro FOR_EACH_INSTALLED_FILE SWAP_IN
  ${If} $Failure != ""
    !insertmacro FOR_EACH_INSTALLED_FILE PUT_BACK
    SetOutPath "$INSTDIR"
    RMDir /r "$Stage"
    RMDir "$Aside"
    Call InstallFailed
  ${EndIf}
  SetOutPath "$INSTDIR"
  RMDir "$Stage"
  ; The Launcher records the kind of package it ships in (nsis) itself; the
  ; file earlier versions kept beside it for that goes.
  Delete "$INSTDIR\installer-kind"
  ; 3. The old files go, except those still running: a later install
  ; removes them.
  RMDir /r "$Aside"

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
  Call un.RemoveSetAside
  RMDir /r "$INSTDIR\.incoming"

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
