; The Windows installer of Sorvane. packaging/windows/CMakeLists.txt builds it:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.00 -DVERSION_NUMBERS=1.0.0.0
;            -DSTAGE=<folder of the installed files> -DICON=<sorvane.ico>
;            -DOUTFILE=<setup.exe> sorvane.nsi
;
; It installs for the current user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Sorvane: the programs, a Start-menu shortcut, a
; "Send to" shortcut, an "Open with" entry for .swf files that never takes the
; default from another program, and an entry in the installed-programs list.
; The uninstaller removes every file, shortcut and registry value it added
; and the keys it created, puts back the values it overwrote, and changes
; nothing else. An install into another folder than an earlier install's
; uninstalls that one first.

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
; Our own words on the first and the last page, in place of the stock text
; about closing programs, system files and restarting, none of which this
; per-user install does; and no line naming the installer's maker.
BrandingText "Sorvane ${VERSION}"
!define MUI_WELCOMEPAGE_TITLE "$(WELCOME_TITLE)"
!define MUI_WELCOMEPAGE_TEXT "$(WELCOME_TEXT)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "$(LICENSE_BOTTOM)"
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_FINISHPAGE_TITLE "$(FINISH_TITLE)"
!define MUI_FINISHPAGE_TEXT "$(FINISH_TEXT)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\sorvane.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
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
LangString WELCOME_TITLE ${LANG_JAPANESE} "Sorvane ${VERSION} のセットアップ"
LangString WELCOME_TITLE ${LANG_ENGLISH} "Setting up Sorvane ${VERSION}"
LangString WELCOME_TEXT ${LANG_JAPANESE} "Sorvane は、シェイプのスタイル数が 3 バイトの形で書かれた SWF ムービーを修復し、修復したコピーを元のムービーの隣に「Fixed_」を付けた名前で書き出します。元のムービーは変更しません。$\r$\n$\r$\nこのセットアップは、Sorvane をお使いのユーザーのためだけにインストールします。管理者の権限は要りません。"
LangString WELCOME_TEXT ${LANG_ENGLISH} "Sorvane repairs SWF movies whose shapes store their style counts in the three-byte form, and writes each repaired copy beside its movie, with $\"Fixed_$\" in front of its name. The movie itself is never changed.$\r$\n$\r$\nThis setup installs Sorvane for your user account only; no administrator rights are needed."
LangString LICENSE_BOTTOM ${LANG_JAPANESE} "Sorvane は MIT ライセンスで配布されています。"
LangString LICENSE_BOTTOM ${LANG_ENGLISH} "Sorvane is distributed under the MIT License."
LangString FINISH_TITLE ${LANG_JAPANESE} "Sorvane をインストールしました"
LangString FINISH_TITLE ${LANG_ENGLISH} "Sorvane is installed"
LangString FINISH_TEXT ${LANG_JAPANESE} "SWF ファイルを Sorvane のウィンドウにドロップするか、エクスプローラーの「送る」や「プログラムから開く」で Sorvane を選んでください。コマンド プロンプトでは sorvane-cli.exe が使えます。"
LangString FINISH_TEXT ${LANG_ENGLISH} "Drop SWF files on the Sorvane window, or choose Sorvane under Send to or Open with in Explorer. At a command prompt, use sorvane-cli.exe."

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

; The keys that the installer writes into but that may be there before it,
; children before parents: a name for its note in the uninstall entry, and
; the key under HKCU. (A new Wine prefix has not even Software\Classes.)
; Applications\sorvane.exe is among them: Windows writes it, with its
; shell\open\command, when a user once picked a portable sorvane.exe in
; "Open with" by browsing for it.
!macro ForEachSharedKey DO
  !insertmacro ${DO} "SwfOpenWith" "${SWF_KEY}\OpenWithProgids"
  !insertmacro ${DO} "SwfType" "${SWF_KEY}"
  !insertmacro ${DO} "AppCommand" "${APPLICATION_KEY}\shell\open\command"
  !insertmacro ${DO} "AppOpen" "${APPLICATION_KEY}\shell\open"
  !insertmacro ${DO} "AppShell" "${APPLICATION_KEY}\shell"
  !insertmacro ${DO} "AppIcon" "${APPLICATION_KEY}\DefaultIcon"
  !insertmacro ${DO} "AppTypes" "${APPLICATION_KEY}\SupportedTypes"
  !insertmacro ${DO} "Application" "${APPLICATION_KEY}"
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
; Removes a key that the first install created, when it holds nothing now.
!macro RemoveIfCreated NAME KEY
  ReadRegDWORD $R9 HKCU "${UNINSTALL_KEY}" "Created${NAME}"
  ${If} $R9 == 1
    DeleteRegKey /ifnosubkeys /ifnovalues HKCU "${KEY}"
  ${EndIf}
!macroend

; The "Open with" application's values (text values all): a name for the
; note of the value that was there before, the key, the value's name ("" the
; default) and what the installer writes.
!macro ForEachApplicationValue DO
  !insertmacro ${DO} "AppName" "${APPLICATION_KEY}" "FriendlyAppName" "Sorvane"
  !insertmacro ${DO} "AppIcon" "${APPLICATION_KEY}\DefaultIcon" "" "$INSTDIR\sorvane.exe,0"
  !insertmacro ${DO} "AppTypes" "${APPLICATION_KEY}\SupportedTypes" ".swf" ""
  !insertmacro ${DO} "AppCommand" "${APPLICATION_KEY}\shell\open\command" "" '"$INSTDIR\sorvane.exe" "%1"'
!macroend
!macro NotePrior NAME KEY VALUE NEW
  ClearErrors
  ReadRegStr $R9 HKCU "${KEY}" "${VALUE}"
  ${IfNot} ${Errors}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Prior${NAME}" $R9
  ${EndIf}
!macroend
!macro WriteApplicationValue NAME KEY VALUE NEW
  WriteRegStr HKCU "${KEY}" "${VALUE}" `${NEW}`
!macroend
; Puts back the value that was there before the first install, or removes
; the one it added.
!macro RestorePrior NAME KEY VALUE NEW
  ClearErrors
  ReadRegStr $R9 HKCU "${UNINSTALL_KEY}" "Prior${NAME}"
  ${If} ${Errors}
    DeleteRegValue HKCU "${KEY}" "${VALUE}"
  ${Else}
    WriteRegStr HKCU "${KEY}" "${VALUE}" $R9
  ${EndIf}
!macroend

; An earlier install in another folder is uninstalled first, by its own
; uninstaller run in place (_?=), which leaves only itself behind: its files,
; shortcuts, keys and notes go, and the registry is as it was before it, so
; that this install notes it afresh. The folder above the earlier one goes
; too when that install noted it had made it and it is empty now.
Function RemoveEarlierInstall
  ClearErrors
  ReadRegStr $R7 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} ${Errors}
  ${OrIf} $R7 == "$INSTDIR"
  ${OrIfNot} ${FileExists} "$R7\uninstall.exe"
    Return
  ${EndIf}
  ReadRegStr $R6 HKCU "${UNINSTALL_KEY}" "CreatedInstallParent"
  DetailPrint "Uninstalling the earlier install in $R7"
  ClearErrors
  ExecWait '"$R7\uninstall.exe" /S _?=$R7' $R5
  ${If} ${Errors}
  ${OrIf} $R5 != 0
    DetailPrint "The earlier install's uninstaller failed; its folder stays"
    Return
  ${EndIf}
  Delete "$R7\uninstall.exe"
  RMDir "$R7"
  ${GetParent} "$R7" $R8
  ${If} $R6 != ""
  ${AndIf} $R6 == $R8
    RMDir "$R6"
  ${EndIf}
FunctionEnd

; Before the first install, notes in the uninstall entry which of those keys
; were not there and the values it overwrites that were, so that the
; uninstaller removes what this installer created, puts back what it
; overwrote and never touches anything else. An install over an earlier one
; in the same folder keeps the first one's notes.
Function NoteCreatedKeys
  ClearErrors
  EnumRegKey $R9 HKCU "${UNINSTALL_KEY}" 0
  ${IfNot} ${Errors}
    Call NoteCreatedParent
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
  !insertmacro ForEachSharedKey NoteIfMissing
  !insertmacro ForEachApplicationValue NotePrior
  Call NoteCreatedParent
FunctionEnd

; Notes the folder above the programs' folder when it is not there, by its
; path, so that the note holds for that folder only. Kept from an earlier
; install into the same folder, which made it or found it.
Function NoteCreatedParent
  ReadRegStr $R9 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R9 == "$INSTDIR"
    Return
  ${EndIf}
  DeleteRegValue HKCU "${UNINSTALL_KEY}" "CreatedInstallParent"
  ${GetParent} "$INSTDIR" $R8
  ${IfNot} ${FileExists} "$R8\*.*"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "CreatedInstallParent" $R8
  ${EndIf}
FunctionEnd

Section "Sorvane"
  Call RemoveEarlierInstall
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
  !insertmacro ForEachApplicationValue WriteApplicationValue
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
  ReadRegStr $R9 HKCU "${UNINSTALL_KEY}" "CreatedInstallParent"
  ${GetParent} "$INSTDIR" $R8
  ${If} $R9 != ""
  ${AndIf} $R9 == $R8
    RMDir "$R8"
  ${EndIf}

  Delete "$SMPROGRAMS\Sorvane.lnk"
  Delete "$SENDTO\Sorvane.lnk"

  !insertmacro ForEachApplicationValue RestorePrior
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  DeleteRegValue HKCU "${SWF_KEY}\OpenWithProgids" "${PROGID}"
  !insertmacro ForEachSharedKey RemoveIfCreated
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  ReadRegDWORD $R7 HKCU "${UNINSTALL_KEY}" "CreatedUninstallList"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $R7 == 1
    DeleteRegKey /ifnosubkeys /ifnovalues HKCU "${UNINSTALL_PARENT}"
  ${EndIf}
SectionEnd
