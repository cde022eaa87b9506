; The QVplayer setup program. make_package.py passes VERSION, VERSION4 (a.b.c.d), ARCH (win32 or
; win64), FILES (the generated file lists), ICON and OUTFILE.
; Options: /S silent; /ALLUSERS (administrator) or /CURRENTUSER; /NODESKTOP, /NOOPENWITH; /D=folder.
; The uninstaller: /S silent; /PURGE also removes the settings and the added plug-ins.
Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
!if "${ARCH}" == "win64"
  ; A 64-bit setup: on 32-bit Windows the system itself refuses to start it.
  Target amd64-unicode
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include "${FILES}"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QVplayer"
!define PROGID "QVplayer.Media"

Name "QVplayer ${VERSION}"
OutFile "${OUTFILE}"
; Per-user by default: no administrator prompt. All users only when asked for, as administrator.
RequestExecutionLevel user
BrandingText "QVplayer ${VERSION} (${ARCH})"

Var AllUsers
Var Purge

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\QVplayer.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; Chinese first: it is the product's language and the fallback for any other system language.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString SecCore ${LANG_SIMPCHINESE} "QVplayer 播放器（必需）"
LangString SecCore ${LANG_ENGLISH} "QVplayer player (required)"
LangString SecDesktop ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString SecDesktop ${LANG_ENGLISH} "Desktop shortcut"
LangString SecOpenWith ${LANG_SIMPCHINESE} "加入右键“打开方式”（不改变默认程序）"
LangString SecOpenWith ${LANG_ENGLISH} "Add to $\"Open with$\" (default programs stay as they are)"
LangString MediaFile ${LANG_SIMPCHINESE} "媒体文件 (QVplayer)"
LangString MediaFile ${LANG_ENGLISH} "Media file (QVplayer)"
LangString AskAllUsers ${LANG_SIMPCHINESE} "安装程序正以管理员身份运行。$\r$\n是否为这台电脑的所有用户安装 QVplayer？$\r$\n$\r$\n选“否”则只为您自己安装（不需要管理员权限）。"
LangString AskAllUsers ${LANG_ENGLISH} "Setup runs as administrator.$\r$\nInstall QVplayer for all users of this computer?$\r$\n$\r$\nChoose No to install it for you alone (no administrator rights needed)."
LangString NeedAdmin ${LANG_SIMPCHINESE} "为所有用户安装需要管理员权限。请右键点击安装程序，选择“以管理员身份运行”，或者只为自己安装。"
LangString NeedAdmin ${LANG_ENGLISH} "Installing for all users needs administrator rights. Right-click the setup program and choose $\"Run as administrator$\", or install for yourself alone."
LangString AskPurge ${LANG_SIMPCHINESE} "是否同时删除您的设置（QVplayer.ini）和 plugin 文件夹中另外安装的插件？$\r$\n$\r$\n选“否”则保留它们，重新安装后继续使用。"
LangString AskPurge ${LANG_ENGLISH} "Also delete your settings (QVplayer.ini) and the other plug-ins in the plugin folder?$\r$\n$\r$\nChoose No to keep them for a later installation."

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "QVplayer"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "QVplayer ${VERSION} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "QVplayer"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "QVplayer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "QVplayer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "QVplayer ${VERSION} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "QVplayer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "QVplayer"

; The media types the engine plays. Each gets QVplayer in its "Open with" list only.
!macro QV_MEDIA_TYPES MACRO
  !insertmacro ${MACRO} ".mp4"
  !insertmacro ${MACRO} ".m4v"
  !insertmacro ${MACRO} ".mov"
  !insertmacro ${MACRO} ".3gp"
  !insertmacro ${MACRO} ".mkv"
  !insertmacro ${MACRO} ".mka"
  !insertmacro ${MACRO} ".webm"
  !insertmacro ${MACRO} ".avi"
  !insertmacro ${MACRO} ".flv"
  !insertmacro ${MACRO} ".ts"
  !insertmacro ${MACRO} ".m2ts"
  !insertmacro ${MACRO} ".mts"
  !insertmacro ${MACRO} ".mpg"
  !insertmacro ${MACRO} ".mpeg"
  !insertmacro ${MACRO} ".vob"
  !insertmacro ${MACRO} ".wmv"
  !insertmacro ${MACRO} ".asf"
  !insertmacro ${MACRO} ".wma"
  !insertmacro ${MACRO} ".rm"
  !insertmacro ${MACRO} ".rmvb"
  !insertmacro ${MACRO} ".ogg"
  !insertmacro ${MACRO} ".ogv"
  !insertmacro ${MACRO} ".oga"
  !insertmacro ${MACRO} ".opus"
  !insertmacro ${MACRO} ".mp3"
  !insertmacro ${MACRO} ".aac"
  !insertmacro ${MACRO} ".m4a"
  !insertmacro ${MACRO} ".ac3"
  !insertmacro ${MACRO} ".dts"
  !insertmacro ${MACRO} ".flac"
  !insertmacro ${MACRO} ".wav"
!macroend

!macro QV_OPEN_WITH_ADD EXT
  WriteRegStr SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
  WriteRegStr SHCTX "Software\Classes\Applications\QVplayer.exe\SupportedTypes" "${EXT}" ""
!macroend

; Deletes a key only when it holds no subkey and no value (the default one included).
!macro QV_DELETE_IF_EMPTY KEY
  EnumRegKey $R1 SHCTX "${KEY}" 0
  EnumRegValue $R2 SHCTX "${KEY}" 0
  ClearErrors
  ReadRegStr $R3 SHCTX "${KEY}" ""
  ${If} ${Errors}
  ${AndIf} $R1 == ""
  ${AndIf} $R2 == ""
    DeleteRegKey SHCTX "${KEY}"
  ${EndIf}
!macroend

!macro QV_OPEN_WITH_REMOVE EXT
  DeleteRegValue SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
  ; Only keys left empty go: a type's own default and other programs' entries stay.
  !insertmacro QV_DELETE_IF_EMPTY "Software\Classes\${EXT}\OpenWithProgids"
  !insertmacro QV_DELETE_IF_EMPTY "Software\Classes\${EXT}"
!macroend

!macro QV_SET_MODE
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
!macroend

Section "$(SecCore)" SecCore
  SectionIn RO
  ; Only the program's own files are written: QVplayer.ini and added plug-ins are left as they are.
  !insertmacro QV_INSTALL_FILES
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\QVplayer.lnk" "$INSTDIR\QVplayer.exe" "" "$INSTDIR\QVplayer.exe" 0

  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayName" "QVplayer"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\QVplayer.exe,0"
  WriteRegStr SHCTX "${UNINST_KEY}" "Publisher" "QVplayer"
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr SHCTX "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "$(SecDesktop)" SecDesktop
  CreateShortcut "$DESKTOP\QVplayer.lnk" "$INSTDIR\QVplayer.exe" "" "$INSTDIR\QVplayer.exe" 0
SectionEnd

Section "$(SecOpenWith)" SecOpenWith
  ; Listed under "Open with" for each type; the type's default program is not touched.
  WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "$(MediaFile)"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" '"$INSTDIR\QVplayer.exe",0'
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\QVplayer.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\Applications\QVplayer.exe" "FriendlyAppName" "QVplayer"
  WriteRegStr SHCTX "Software\Classes\Applications\QVplayer.exe\shell\open\command" "" '"$INSTDIR\QVplayer.exe" "%1"'
  !insertmacro QV_MEDIA_TYPES QV_OPEN_WITH_ADD
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'  ; SHCNE_ASSOCCHANGED
SectionEnd

Function .onInit
  StrCpy $AllUsers 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${EndIf}
  UserInfo::GetAccountType
  Pop $1
  ClearErrors
  ${GetOptions} $0 "/CURRENTUSER" $2
  ${If} ${Errors}
  ${AndIf} $AllUsers == 0
  ${AndIf} $1 == "Admin"
  ${AndIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(AskAllUsers)" IDNO +2
    StrCpy $AllUsers 1
  ${EndIf}
  ${If} $AllUsers == 1
  ${AndIf} $1 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "$(NeedAdmin)" /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NODESKTOP" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} 0
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NOOPENWITH" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecOpenWith} 0
  ${EndIf}
  !insertmacro QV_SET_MODE
  ; /D= wins; else the folder of an earlier installation (an upgrade), else the default.
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR SHCTX "${UNINST_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} $AllUsers == 1
      !if "${ARCH}" == "win64"
        StrCpy $INSTDIR "$PROGRAMFILES64\QVplayer"
      !else
        StrCpy $INSTDIR "$PROGRAMFILES\QVplayer"
      !endif
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\QVplayer"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  ; The installation this uninstaller belongs to: all users when the machine-wide entry names it.
  StrCpy $AllUsers 0
  ReadRegStr $0 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    StrCpy $AllUsers 1
  ${EndIf}
  !insertmacro QV_SET_MODE
  StrCpy $Purge 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $Purge 1
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(AskPurge)" IDNO +2
    StrCpy $Purge 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro QV_UNINSTALL_FILES
  ${If} $Purge == 1
    Delete "$INSTDIR\QVplayer.ini"
    RMDir /r "$INSTDIR\plugin"
  ${EndIf}
  Delete "$SMPROGRAMS\QVplayer.lnk"
  Delete "$DESKTOP\QVplayer.lnk"

  DeleteRegKey SHCTX "Software\Classes\${PROGID}"
  DeleteRegKey SHCTX "Software\Classes\Applications\QVplayer.exe"
  !insertmacro QV_MEDIA_TYPES QV_OPEN_WITH_REMOVE
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  DeleteRegKey SHCTX "${UNINST_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  ; Gone only when nothing of the user's is left in it.
  RMDir "$INSTDIR"
SectionEnd
