// The console's site calendar: the page's hidden forms carry the requests, views by GET and the
// actions by POST with the console's form field.
function kxRootCalGo(fields, target) {
  var f = document.forms['form_cal_root_go'];
  if (!f) { return; }
  for (var n in fields) { if (f.elements[n]) { f.elements[n].value = fields[n]; } }
  f.target = target;
  f.submit();
}
function kxRootCalWork(work, y, m, d) {
  var f = document.forms['form_cal_root_work'];
  if (!f) { return; }
  f.elements['work'].value = work;
  f.elements['year'].value = y;
  f.elements['mon'].value = m;
  f.elements['mday'].value = d;
  f.submit();
}
function SelectCalDay(y, m, d) { kxRootCalGo({Job: 'RootCalendar', year: y, mon: m, mday: d, wday: ''}, '_self'); }
function ShowCalMemo(y, m, d, w) {
  window.open('', 'rootcalmemo', 'width=700,height=480,scrollbars=yes,resizable=yes');
  kxRootCalGo({Job: 'RootCalendarMemo', year: y, mon: m, mday: d, wday: w}, 'rootcalmemo');
}
function ChangeCalendar() { var f = document.forms['form_cal_root']; if (f) { f.submit(); } }
function ClearCalMemo(work, y, m, d) { kxRootCalWork(work, y, m, d); }
function ClearCalSpecialDay(work, y, m, d) { kxRootCalWork(work, y, m, d); }
function CopyCalSpecialDay(work, y, m, d) { kxRootCalWork(work, y, m, d); }
function kxRootMemoWork(form, work) {
  var f = document.forms[form];
  if (f) { f.elements['work'].value = work; f.submit(); }
}
function RegisterCalMemo() { kxRootMemoWork('form_cal_memo_root', 'register'); }
function DeleteCalMemo() { kxRootMemoWork('form_cal_memo_root', 'delete'); }
function RegisterCalSpecialDay() { kxRootMemoWork('form_cal_special_root', 'registerspecial'); }
function DeleteCalSpecialDay() { kxRootMemoWork('form_cal_special_root', 'deletespecial'); }
function helpview() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'block'; } }
function helpclose() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'none'; } }
