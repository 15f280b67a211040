; The Windows installer of Sorvane. packaging/windows/CMakeLists.txt builds it:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.00 -DVERSION_NUMBERS=1.0.0.0
;            -DSTAGE=<folder of the installed files> -DICON=<sorvane.ico>
;            -DOUTFILE=<setup.exe> sorvane.nsi
;
; It installs for the current user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Sorvane: the programs, a Start-menu shortcut, a
; "Send to" shortcut, an "Open with" entry for .swf files that never takes the
; default from another program, and an entry in the installed-programs list.
; The uninstaller removes every file, shortcut and registry value it added,
; and the keys it created, and nothing else.

Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_PARENT "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_PARENT}\Sorvane"
!define CLASSES "Software\Classes"
!define APPLICATION_KEY "${CLASSES}\Applications\sorvane.exe"
!define PROGID "Sorvane.swf"
!define SWF_KEY "${CLASSES}\.swf"
!define PUBLISHER "Sorvane"

Name "Sorvane"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Sorvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_NUMBERS}"
VIAddVersionKey /LANG=0 "ProductName" "Sorvane"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Sorvane ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "The Sorvane developers (MIT)"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; The language chosen at install is the uninstaller's too.
!define MUI_LANGDLL_REGISTRY_ROOT HKCU
!define MUI_LANGDLL_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Language"
!define MUI_FINISHPAGE_RUN "$INSTDIR\sorvane.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_RESERVEFILE_LANGDLL

LangString SWF_TYPE ${LANG_JAPANESE} "SWF ムービー"
LangString SWF_TYPE ${LANG_ENGLISH} "SWF movie"
LangString SHORTCUT_COMMENT ${LANG_JAPANESE} "SWF ムービーのシェイプのスタイル数を修復します"
LangString SHORTCUT_COMMENT ${LANG_ENGLISH} "Repairs the shape style counts of SWF movies"

Function .onInit
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

; The files of the programs' folder: what the installer puts there and the
; uninstaller removes.
!macro ForEachFile DO
  !insertmacro ${DO} "sorvane.exe"
  !insertmacro ${DO} "sorvane-cli.exe"
  !insertmacro ${DO} "README.txt"
  !insertmacro ${DO} "LICENSE.txt"
  !insertmacro ${DO} "THIRD-PARTY-NOTICES.txt"
!macroend
!macro InstallFile NAME
  File "${STAGE}/${NAME}"
!macroend
!macro RemoveFile NAME
  Delete "$INSTDIR\${NAME}"
!macroend

; The keys above ours that the installer may have to create, children
; before parents: a name for its note in the uninstall entry, and the key
; under HKCU. (A new Wine prefix has not even Software\Classes.)
!macro ForEachParentKey DO
  !insertmacro ${DO} "SwfOpenWith" "${SWF_KEY}\OpenWithProgids"
  !insertmacro ${DO} "SwfType" "${SWF_KEY}"
  !insertmacro ${DO} "Applications" "${CLASSES}\Applications"
  !insertmacro ${DO} "Classes" "${CLASSES}"
!macroend
!macro NoteIfMissing NAME KEY
  ClearErrors
  EnumRegKey $R9 HKCU "${KEY}" 0
  ${If} ${Errors}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "Created${NAME}" 1
  ${EndIf}
!macroend
; Removes a key that the first install created, when it is empty now.
!macro RemoveIfCreated NAME KEY
  ReadRegDWORD $R9 HKCU "${UNINSTALL_KEY}" "Created${NAME}"
  ${If} $R9 == 1
    DeleteRegKey /ifempty HKCU "${KEY}"
  ${EndIf}
!macroend

; Before the first install, notes in the uninstall entry which of those keys,
; and whether the folder above the programs' folder, were not there, so that
; the uninstaller removes what this installer created and never what was
; there before. An install over an earlier one keeps the first one's notes.
Function NoteCreatedKeys
  ClearErrors
  EnumRegKey $R9 HKCU "${UNINSTALL_KEY}" 0
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  ; Checked before the first note, which creates it.
  ClearErrors
  EnumRegKey $R9 HKCU "${UNINSTALL_PARENT}" 0
  ${If} ${Errors}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "CreatedUninstallList" 1
  ${Else}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "CreatedUninstallList" 0
  ${EndIf}
  !insertmacro ForEachParentKey NoteIfMissing
  ${GetParent} "$INSTDIR" $R8
  ${IfNot} ${FileExists} "$R8\*.*"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "CreatedInstallParent" 1
  ${EndIf}
FunctionEnd

Section "Sorvane"
  Call NoteCreatedKeys
  ; MUI_LANGDLL_SAVELANGUAGE writes nothing once the uninstaller's pages are
  ; declared, so the language is noted here.
  WriteRegStr ${MUI_LANGDLL_REGISTRY_ROOT} "${MUI_LANGDLL_REGISTRY_KEY}" "${MUI_LANGDLL_REGISTRY_VALUENAME}" $LANGUAGE

  SetOutPath "$INSTDIR"
  !insertmacro ForEachFile InstallFile
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Sorvane.lnk" "$INSTDIR\sorvane.exe" "" "$INSTDIR\sorvane.exe" 0 \
    SW_SHOWNORMAL "" "$(SHORTCUT_COMMENT)"
  CreateShortcut "$SENDTO\Sorvane.lnk" "$INSTDIR\sorvane.exe" "" "$INSTDIR\sorvane.exe" 0 \
    SW_SHOWNORMAL "" "$(SHORTCUT_COMMENT)"

  ; "Open with": the application, and a ProgID of ours among the .swf
  ; type's other ProgIDs. The .swf key's default value, the program that
  ; opens the type, is never written.
  WriteRegStr HKCU "${APPLICATION_KEY}" "FriendlyAppName" "Sorvane"
  WriteRegStr HKCU "${APPLICATION_KEY}\DefaultIcon" "" "$INSTDIR\sorvane.exe,0"
  WriteRegStr HKCU "${APPLICATION_KEY}\SupportedTypes" ".swf" ""
  WriteRegStr HKCU "${APPLICATION_KEY}\shell\open\command" "" '"$INSTDIR\sorvane.exe" "%1"'
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "$(SWF_TYPE)"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\sorvane.exe,0"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\sorvane.exe" "%1"'
  WriteRegStr HKCU "${SWF_KEY}\OpenWithProgids" "${PROGID}" ""
  ; Explorer rereads the associations.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Sorvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sorvane.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  !insertmacro ForEachFile RemoveFile
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there stay.
  RMDir "$INSTDIR"
  ReadRegDWORD $R9 HKCU "${UNINSTALL_KEY}" "CreatedInstallParent"
  ${If} $R9 == 1
    ${GetParent} "$INSTDIR" $R8
    RMDir "$R8"
  ${EndIf}

  Delete "$SMPROGRAMS\Sorvane.lnk"
  Delete "$SENDTO\Sorvane.lnk"

  DeleteRegKey HKCU "${APPLICATION_KEY}"
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  DeleteRegValue HKCU "${SWF_KEY}\OpenWithProgids" "${PROGID}"
  !insertmacro ForEachParentKey RemoveIfCreated
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  ReadRegDWORD $R7 HKCU "${UNINSTALL_KEY}" "CreatedUninstallList"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $R7 == 1
    DeleteRegKey /ifempty HKCU "${UNINSTALL_PARENT}"
  ${EndIf}
SectionEnd
