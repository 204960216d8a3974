// Page script of the console's file manager: every change posts the form "form_file" with one verb.
function rootForm() { return document.forms["form_file"]; }
function rootChecked() {
  var f = rootForm(), n = 0;
  for (var i = 0; i < f.elements.length; i++) {
    var e = f.elements[i];
    if (e.type == "checkbox" && e.name.indexOf("Check") == 0 && e.checked) { n++; }
  }
  return n;
}
function rootSubmit(work) { var f = rootForm(); f.work.value = work; f.submit(); }
function CopyFileList() { if (rootChecked() > 0) { rootSubmit("copylist"); } }
function CutFileList() { if (rootChecked() > 0) { rootSubmit("cutlist"); } }
// The page hands the question in its own language; "#" stands for the number of checked files.
function DeleteFileList(a) {
  var n = rootChecked();
  if (n > 0 && confirm((a ? a.getAttribute("data-ask") : "").replace("#", n))) { rootSubmit("deletelist"); }
}
function FlushFolder(a) { if (confirm(a ? a.getAttribute("data-ask") : "")) { rootSubmit("folderflush"); } }
function RootFileWork(work, g) {
  var f = rootForm(), box = f["Check" + g];
  f.fn.value = f.path.value + box.value;
  rootSubmit(work);
}
function allcheckwf() {
  var f = rootForm(), on = f.SelFile.checked;
  for (var i = 0; i < f.elements.length; i++) {
    var e = f.elements[i];
    if (e.type == "checkbox" && e.name.indexOf("Check") == 0) { e.checked = on; }
  }
}
function changebackcolorwf(g) {
  var row = document.getElementById("trCheck" + g), box = rootForm()["Check" + g];
  if (row && box) { row.style.background = box.checked ? "#F7F7F7" : "#FFFFFF"; }
}
function CheckUploadForm() {
  var row = document.getElementById("FVfileTrans"), frame = document.getElementById("FVfileStatus");
  if (row && frame) { row.style.display = ""; frame.src = frame.getAttribute("data-src") + "&upfirst=1"; }
  return true;
}
function helpview() { document.getElementById("helpbox").style.display = ""; }
function helpclose() { document.getElementById("helpbox").style.display = "none"; }
