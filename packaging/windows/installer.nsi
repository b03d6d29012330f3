; SPDX-License-Identifier: MIT
; Installer for the QIR Service Tools. scripts/package-windows.sh passes
; VERSION (and VERSION4, its four numbers), PUBLISHER, ICON_DIR, SIZE_KB
; (the installed size), OUTFILE, LICENCE_PAGE (our licence and the
; third-party notices, shown before anything is installed), the generated
; file lists, and SIGN_UNINSTALLER when it signs; the uninstaller removes
; exactly the files that were installed.
; A 64-bit installer for 64-bit programs (and Wine without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "QIR Service Tools"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QIR Service Tools"
; The debug file type, registered for the user who installs: a double click
; on a .qird opens it in qirview.
!define QIRD_CLASS "QIR.DebugFile"
!define CLASSES "Software\Classes"

Name "${PRODUCT} ${VERSION}"
; The version information Explorer shows for setup.exe, as the programs
; carry theirs.
VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
Icon "${ICON_DIR}/lineutil.ico"
UninstallIcon "${ICON_DIR}/lineutil.ico"
!ifdef SIGN_UNINSTALLER
  ; The uninstaller is written inside the installer: signed before it goes in.
  !uninstfinalize '"${SIGN_UNINSTALLER}" "%1"' = 0
!endif
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

LicenseText "The QIR Service Tools are under the MIT licence; the libraries they include are under their own licences, named below and in THIRD-PARTY.txt." "Next >"
LicenseData "${LICENCE_PAGE}"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Marks the shortcut LNK "run as administrator": the RunAsUser bit (0x2000)
; of LinkFlags, the 32-bit field after the 4-byte HeaderSize (0x4C) and the
; 16-byte LinkCLSID of the ShellLinkHeader; bit 13 is bit 5 of byte 0x15.
!macro SetRunAsAdministrator LNK
  ClearErrors
  FileOpen $0 "${LNK}" a
  IfErrors 0 +2
    Abort "Cannot open ${LNK}"
  FileSeek $0 0 SET
  FileReadByte $0 $1
  IntCmp $1 0x4C +3
    FileClose $0
    Abort "${LNK} is no shell link"
  FileSeek $0 0x15 SET
  FileReadByte $0 $1
  IntOp $1 $1 | 0x20
  FileSeek $0 0x15 SET
  FileWriteByte $0 $1
  FileClose $0
!macroend

Section "Install"
  SetShellVarContext all
  !include "${FILES_INSTALL}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\QIR CallerID Recorder Utility.lnk" "$INSTDIR\lineutil.exe" "" "$INSTDIR\lineutil.exe" 0
  ; Reset COMs writes under HKEY_LOCAL_MACHINE: the Admin entry asks to elevate.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\QIR CallerID Recorder Utility (Admin).lnk" "$INSTDIR\lineutil.exe" "/Admin" "$INSTDIR\lineutil.exe" 0
  !insertmacro SetRunAsAdministrator "$SMPROGRAMS\${PRODUCT}\QIR CallerID Recorder Utility (Admin).lnk"
!ifdef HAVE_PROTOSWITCH
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\QIR Protocol Switcher.lnk" "$INSTDIR\protoswitch.exe" "" "$INSTDIR\protoswitch.exe" 0
!endif
!ifdef HAVE_QIRVIEW
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\QIR Debug Viewer.lnk" "$INSTDIR\qirview.exe" "" "$INSTDIR\qirview.exe" 0
  WriteRegStr HKCU "${CLASSES}\.qird" "" "${QIRD_CLASS}"
  WriteRegStr HKCU "${CLASSES}\${QIRD_CLASS}" "" "QIR Debug File"
  WriteRegStr HKCU "${CLASSES}\${QIRD_CLASS}\DefaultIcon" "" "$INSTDIR\qird.ico"
  WriteRegStr HKCU "${CLASSES}\${QIRD_CLASS}\shell\open\command" "" '"$INSTDIR\qirview.exe" "%1"'
  ; SHCNE_ASSOCCHANGED: Explorer shows the new icon and action at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!endif
!ifdef HAVE_QIRBENCH
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\QIR Service Bench.lnk" "$INSTDIR\qirbench.exe" "" "$INSTDIR\qirbench.exe" 0
!endif
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lineutil.exe,0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\QIR CallerID Recorder Utility.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\QIR CallerID Recorder Utility (Admin).lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\QIR Protocol Switcher.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\QIR Debug Viewer.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\QIR Service Bench.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; Only what was installed: a folder the user chose may hold other files.
  !include "${FILES_UNINSTALL}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The type is ours to remove; .qird only while it still names it.
  DeleteRegKey HKCU "${CLASSES}\${QIRD_CLASS}"
  ReadRegStr $0 HKCU "${CLASSES}\.qird" ""
  StrCmp $0 "${QIRD_CLASS}" 0 +2
    DeleteRegKey HKCU "${CLASSES}\.qird"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
