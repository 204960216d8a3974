// Page script of the web folder manager and the list of published files. Every function posts
// the form "form_file" (or follows a link) with one work verb and the fields that verb reads.
function wfForm() { return document.forms["form_file"]; }
function wfChecked() {
  var f = wfForm(), n = 0;
  for (var i = 0; i < f.elements.length; i++) {
    var e = f.elements[i];
    if (e.type == "checkbox" && e.name.indexOf("Check") == 0 && e.checked) { n++; }
  }
  return n;
}
function wfSubmit(work) { var f = wfForm(); f.work.value = work; f.submit(); }
function wfSubmitChecked(work) { if (wfChecked() > 0) { wfSubmit(work); } }
function CreateFold() { var f = wfForm(); if (f.NewFoldName.value != "") { wfSubmit("foldercreate"); } }
function DownloadList() {
  if (wfChecked() == 0) { return; }
  var f = wfForm();
  f.directdownload.value = "1";
  f.work.value = "downloadlist";
  f.submit();
  f.directdownload.value = "0";
}
function CopyFileList() { wfSubmitChecked("copylist"); }
function CutFileList() { wfSubmitChecked("cutlist"); }
function PasteFileList() { wfSubmit("pastelist"); }
function DeleteFileList() { wfSubmitChecked("deletelist"); }
function ZipFileList() { wfSubmitChecked("ziplist"); }
function ZipFolder(name) { var f = wfForm(); f.dest.value = name; wfSubmit("folderzip"); }
function DeleteFolder(name) { var f = wfForm(); f.dest.value = name; wfSubmit("folderdelete"); }
function DeleteFile(path) { var f = wfForm(); f.fn.value = path; wfSubmit("delete"); }
// The editing rows: a hidden row of the list receives one text field and a save link.
function wfEditRow(id, label, value, type, save) {
  var row = document.getElementById(id);
  if (!row) { return; }
  var cell = row.cells[0];
  while (cell.firstChild) { cell.removeChild(cell.firstChild); }
  cell.appendChild(document.createTextNode(label + " "));
  var input = document.createElement("input");
  input.type = type; input.value = value; input.id = id + "Value"; input.size = 30;
  cell.appendChild(input);
  cell.appendChild(document.createTextNode(" "));
  var ok = document.createElement("a");
  // The save link's word comes in the page's language from the list.
  var list = document.getElementById("wflist");
  ok.href = "#"; ok.id = id + "Save";
  ok.appendChild(document.createTextNode(list && list.getAttribute("data-save") || "OK"));
  ok.onclick = function () { save(input.value); return false; };
  cell.appendChild(ok);
  row.style.display = "";
  input.focus();
}
function kxWFFoldRenameOpen(index, name) {
  wfEditRow("kxWFFoldRename" + index, name, name, "text", function (v) {
    if (v == "") { return; }
    var f = wfForm(); f.dest.value = name; f.ReFoldName.value = v; wfSubmit("folderrename");
  });
}
function kxWFFileRenameOpen(index, name, path) {
  wfEditRow("kxWFFileRename" + index, name, name, "text", function (v) {
    if (v == "") { return; }
    var f = wfForm(); f.fn.value = path; f.ReFileName.value = v; wfSubmit("rename");
  });
}
function kxWFFileOpenOpen(index, name, published) {
  var f = wfForm(); f.fn.value = name; f.password.value = "";
  wfSubmit(published ? "fileclose" : "fileopen");
}
function kxWFFileSecurityOpen(index, name) {
  wfEditRow("kxWFFileOpen", name, "", "password", function (v) {
    var f = wfForm(); f.fn.value = name; f.password.value = v; wfSubmit("filesecurity");
  });
}
function changebackcolorwf(m) {
  var row = document.getElementById("trCheck" + m);
  var box = wfForm()["Check" + m];
  if (row && box) { row.style.background = box.checked ? "#F7F7F7" : "#FFFFFF"; }
}
function allcheckwf() {
  var f = wfForm(), on = f.SelFile.checked;
  for (var i = 0; i < f.elements.length; i++) {
    var e = f.elements[i];
    if (e.type == "checkbox" && e.name.indexOf("Check") == 0) { e.checked = on; }
  }
}
function ChangeWebfolder(page) {
  var f = wfForm();
  wfGo({ID: f.ID.value, Job: "UserFV", path: f.path.value, commonflag: f.commonflag.value, sort: f.sort.value,
        mode: f.mode.value, RootPage: page});
}
// Requests the program with the fields as a form of this page sends them: in the page's charset,
// as every other request of the page (a script's own encoding would send a Korean name in UTF-8).
function wfGo(fields) {
  var form = document.createElement("form");
  form.method = "get";
  form.action = location.pathname;
  for (var name in fields) {
    var input = document.createElement("input");
    input.type = "hidden";
    input.name = name;
    input.value = fields[name];
    form.appendChild(input);
  }
  document.body.appendChild(form);
  form.submit();
}
function kxFileAdd() {
  var t = document.getElementById("kxFileObj");
  var row = t.insertRow(-1);
  var cell = row.insertCell(0);
  var input = document.createElement("input");
  input.type = "file"; input.name = "kxFile[]";
  cell.appendChild(input);
}
// The compose form of the page that opened the picker: the form that has the pick fields.
function kxComposeForm(field) {
  var o = window.opener;
  if (!o || o.closed) { return null; }
  for (var i = 0; i < o.document.forms.length; i++) {
    if (o.document.forms[i][field]) { return o.document.forms[i]; }
  }
  return null;
}
function kxAttachFileAdd(name, path, size) {
  var f = kxComposeForm("kxAttachFile");
  if (f) { f.kxAttachFile.value += path + "|"; }
}
function kxLinkFileAdd(name, path, size) {
  var f = kxComposeForm("kxLinkFile");
  if (f) { f.kxLinkFile.value += path + "|"; }
}
function downloadfile(id, owner, name) {
  wfGo({ID: id, Job: "UserDownload", OW: owner, UD: name});
}
function searchfile() { document.forms["form_search"].submit(); }
function secdownloadfile() { document.forms["form_security"].submit(); }
function ChangeOpenWebfolder(id, unused, sort, page, cat, text) {
  wfGo({ID: id, Job: "OpenFV", sort: sort, RootPage: page, SearchCat: cat, SearchFile: text});
}
function CheckUploadForm() {
  var row = document.getElementById("FVfileTrans");
  var frame = document.getElementById("FVfileStatus");
  if (row && frame) {
    row.style.display = "";
    frame.src = frame.getAttribute("data-src") + "&upfirst=1";
  }
  return true;
}
