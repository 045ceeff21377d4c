; kem19's Windows installer: the VST3 bundle where every VST3 host looks, the
; Standalone under Program Files with a Start-menu entry, and an uninstaller that
; takes both away. makensis gets VERSION, COMPANY, VST3_BUNDLE, STANDALONE and OUTFILE.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

Name "kem19 ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\kem19"
ShowInstDetails show

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kem19"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section
    SetOutPath "$COMMONFILES64\VST3"
    File /r "${VST3_BUNDLE}"

    SetOutPath "$INSTDIR"
    File "${STANDALONE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\kem19"
    CreateShortcut "$SMPROGRAMS\kem19\kem19.lnk" "$INSTDIR\kem19.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "kem19"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    RMDir /r "$COMMONFILES64\VST3\kem19.vst3"
    Delete "$SMPROGRAMS\kem19\kem19.lnk"
    RMDir "$SMPROGRAMS\kem19"
    Delete "$INSTDIR\kem19.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
