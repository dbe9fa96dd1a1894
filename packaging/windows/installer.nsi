; The Windows installer of 栖禾小筑, built on Linux:
;   makensis -INPUTCHARSET UTF8 -DQV_DEFS=<defs.nsh> installer.nsi
; <defs.nsh> is written by the build (cmake/Packaging.cmake) and defines QV_PRODUCT, QV_APP_ID,
; QV_VERSION, QV_VENDOR, QV_EXE (the program to package), QV_LOADER (the WebView2 SDK's
; WebView2Loader.dll, which the program loads from its own folder), QV_ICON and QV_OUTFILE, and in
; a signed build QV_SIGN_COMMAND, the command that signs the file named after it in place.
;
; The program needs the Microsoft Edge WebView2 Runtime. When none is registered on the machine the
; installer says so before installing, and installs all the same: the runtime may come later.
;
; Installs for the current user (no elevation) or for every user of the machine. The uninstaller
; removes the launch-at-login entries the program wrote, because a Run entry left pointing at a
; deleted file fails at every log-on; the browser profile in the user's local application-data
; folder stays unless the user ticks its box (or passes /RemoveProfile to a silent uninstall).
;
; Command line: /S (silent), /CurrentUser or /AllUsers (install mode), /D=<folder>;
; the uninstaller also takes /RemoveProfile.

!ifndef QV_DEFS
  !error "define QV_DEFS: the build's definitions file"
!endif
!include "${QV_DEFS}"

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define EXE_NAME "quorvale-desktop.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${QV_APP_ID}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVAL_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The running program holds this mutex in the log-on session (its single-instance guard).
!define INSTANCE_MUTEX "${QV_APP_ID}-sim"
!define LOADER_NAME "WebView2Loader.dll"
; Where the WebView2 Runtime registers its version ("pv"), as Microsoft documents it.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${QV_PRODUCT}"
OutFile "${QV_OUTFILE}"
; The uninstaller is signed before it is packed into the installer, which is signed once written.
!ifdef QV_SIGN_COMMAND
  !uninstfinalize '${QV_SIGN_COMMAND} "%1"' = 0
  !finalize '${QV_SIGN_COMMAND} "%1"' = 0
!endif
BrandingText "${QV_PRODUCT} ${QV_VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${QV_PRODUCT}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINST_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "UninstallString"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINST_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${QV_ICON}"
!define MUI_UNICON "${QV_ICON}"
!define MUI_ABORTWARNING
!define MUI_UNCOMPONENTSPAGE_NODESC

!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION LaunchUnelevated

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString AppRunning ${LANG_SIMPCHINESE} "${QV_PRODUCT} 正在运行。请先在托盘图标的菜单中选择“退出”，然后重试。"
LangString AppRunning ${LANG_ENGLISH} "${QV_PRODUCT} is running. Quit it from its tray icon's menu, then retry."
LangString ProgramSection ${LANG_SIMPCHINESE} "${QV_PRODUCT} 程序"
LangString ProgramSection ${LANG_ENGLISH} "${QV_PRODUCT} program"
LangString ProfileSection ${LANG_SIMPCHINESE} "同时删除浏览器数据（登录状态、缓存）"
LangString ProfileSection ${LANG_ENGLISH} "Also delete the browser data (sign-in, cache)"
LangString NoWebView2 ${LANG_SIMPCHINESE} "这台电脑上没有安装 Microsoft Edge WebView2 Runtime，${QV_PRODUCT} 需要它才能显示页面。$\r$\n$\r$\n安装会继续进行。请随后从 https://developer.microsoft.com/microsoft-edge/webview2/ 下载并安装 WebView2 Runtime（“常青版”），再打开 ${QV_PRODUCT}。"
LangString NoWebView2 ${LANG_ENGLISH} "The Microsoft Edge WebView2 Runtime is not installed on this computer; ${QV_PRODUCT} needs it to show its pages.$\r$\n$\r$\nThe installation goes on. Afterwards, get the WebView2 Runtime (Evergreen) from https://developer.microsoft.com/microsoft-edge/webview2/, then start ${QV_PRODUCT}."

VIProductVersion "${QV_VERSION}.0"
VIFileVersion "${QV_VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${QV_PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${QV_VENDOR}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${QV_PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${QV_VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${QV_VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "© ${QV_VENDOR}"

; Files of a running program cannot be replaced or deleted; stop rather than leave a half-done
; installation behind. A silent run answers Cancel and ends with exit code 2.
!macro REFUSE_WHILE_RUNNING
  running_retry:
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(AppRunning)" /SD IDCANCEL IDRETRY running_retry
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

; A registered runtime has a version other than empty and 0.0.0.0, per machine (the 32-bit
; registry view on 64-bit Windows) or for the current user.
!macro READ_WEBVIEW2_VERSION ROOT KEY
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 ${ROOT} "${KEY}" "pv"
  ${EndIf}
!macroend

Function WarnWithoutWebView2
  StrCpy $0 ""
  SetRegView 64
  !insertmacro READ_WEBVIEW2_VERSION HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}"
  !insertmacro READ_WEBVIEW2_VERSION HKLM "SOFTWARE\${WEBVIEW2_CLIENT}"
  !insertmacro READ_WEBVIEW2_VERSION HKCU "Software\${WEBVIEW2_CLIENT}"
  SetRegView lastused
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(NoWebView2)" /SD IDOK
  ${EndIf}
FunctionEnd

Function .onInit
  !insertmacro MULTIUSER_INIT
  !insertmacro REFUSE_WHILE_RUNNING
  Call WarnWithoutWebView2
FunctionEnd

; The installer may run elevated; the program must not, or its launch-at-login entry would go
; machine-wide. Explorer starts it as the signed-in user.
Function LaunchUnelevated
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${EXE_NAME}"'
FunctionEnd

Section "-Program"
  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${QV_EXE}"
  File "/oname=${LOADER_NAME}" "${QV_LOADER}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${QV_PRODUCT}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayName" "${QV_PRODUCT}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayVersion" "${QV_VERSION}"
  WriteRegStr SHCTX "${UNINST_KEY}" "Publisher" "${QV_VENDOR}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

; Launch at login: the program writes its Run entry machine-wide when it may, otherwise per user,
; and an approval value next to it where Windows keeps that key. Both hives are cleaned; without
; the right to change HKLM that delete fails and is skipped.
!macro REMOVE_LAUNCH_AT_LOGIN HIVE
  DeleteRegValue ${HIVE} "${RUN_KEY}" "${QV_PRODUCT}"
  DeleteRegValue ${HIVE} "${APPROVAL_KEY}" "${QV_PRODUCT}"
!macroend

Section "!un.$(ProgramSection)" SecProgram
  SectionIn RO
  !insertmacro REMOVE_LAUNCH_AT_LOGIN HKCU
  !insertmacro REMOVE_LAUNCH_AT_LOGIN HKLM
  ClearErrors

  Delete "$SMPROGRAMS\${QV_PRODUCT}.lnk"
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\${LOADER_NAME}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINST_KEY}"
SectionEnd

Section /o "un.$(ProfileSection)" SecProfile
  ; The profile is per user even in a machine-wide installation: the current user's only.
  SetShellVarContext current
  ${If} "$LOCALAPPDATA" != ""
    RMDir /r "$LOCALAPPDATA\${QV_APP_ID}"
  ${EndIf}
  ${If} $MultiUser.InstallMode == "AllUsers"
    SetShellVarContext all
  ${EndIf}
SectionEnd

Var UninstallDir

Function un.onInit
  ; The uninstaller removes the folder it was started from, whatever the registry says.
  StrCpy $UninstallDir "$INSTDIR"
  !insertmacro MULTIUSER_UNINIT
  StrCpy $INSTDIR "$UninstallDir"
  !insertmacro REFUSE_WHILE_RUNNING
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RemoveProfile" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecProfile}
  ${EndIf}
FunctionEnd
