// Page scripts of the console's group pages (the group tree, the account picker and the group
// store); they stand on rootaccount.js, which every console page loads first. Requests that change files are posted with the session's CSRF field, taken from a form
// of the page; the state of the page (path, sort, list type, page, search) travels along.
function kgForm() {
  return document.forms['Form51'] || document.forms['form_file'] || document.forms['form_foldc'] ||
         document.forms['form_group'] || document.forms['form_grouplist'];
}
function kgProgram() {
  var f = kgForm();
  return f ? f.getAttribute('action') : '/kelv';
}
function kgValue(name) {
  var f = kgForm();
  return f && f.elements[name] ? f.elements[name].value : '';
}
// A form of this page with the fields, so the browser sends them in the page's charset (a
// script's own encoding would send a Korean group name in UTF-8).
function kgFormOf(method, fields, target) {
  var f = document.createElement('form');
  f.method = method;
  f.action = kgProgram();
  if (target) {
    f.target = target;
  }
  for (var name in fields) {
    var i = document.createElement('input');
    i.type = 'hidden';
    i.name = name;
    i.value = fields[name];
    f.appendChild(i);
  }
  document.body.appendChild(f);
  return f;
}
function kgSubmit(fields, target) {
  fields.CSRF = kgValue('CSRF');
  kgFormOf('post', fields, target).submit();
}
// Opens a page of the program, in the named window (opened first with its features) or in this one.
function kgOpen(fields, target, features) {
  if (target) {
    window.open('', target, features);
  }
  kgFormOf('get', fields, target).submit();
}
function kgState(work) {
  return {Job: kgValue('Job') || 'RootGT', path: kgValue('path'), Sort: kgValue('Sort'), listtype: kgValue('listtype'),
          RootPage: kgValue('RootPage'), searchtarget: kgValue('SearchTarget'), searchstr: kgValue('SearchStr'),
          work: work};
}
function kgQuery(job, path, sort, listtype, page, target, search) {
  var q = {Job: job, Sort: sort, listtype: listtype, RootPage: page, path: path};
  if (target && Number(target) >= 1) {
    q.searchtarget = target;
    q.searchstr = search || '';
  }
  return q;
}
// One account's assignment from a row of the account list: work insert or pack.
function GroupWork(work, id) {
  var fields = kgState(work);
  fields.ID = id;
  kgSubmit(fields);
}
function PasteGroup() { kgSubmit(kgState('pastelist')); }
function DeleteGroup(path, name, sort, listtype, page, target, search) {
  var asks = document.getElementById('kxasks');
  var q = asks ? (asks.getAttribute('data-ask292') || '') : '';
  if (confirm(q.replace('%s', name))) {
    var fields = kgState('folderdelete');
    fields.Job = 'RootGT';
    fields.path = path;
    fields.dest = name;
    fields.Sort = sort;
    fields.listtype = listtype;
    fields.RootPage = page;
    fields.searchtarget = target;
    fields.searchstr = search;
    kgSubmit(fields);
  }
}
function ShowGTUserList(path, sort, listtype, page, target, search) {
  kgOpen(kgQuery('RootGTUserList', path, sort, listtype, page, target, search), 'gtuserlist',
         'width=800,height=600,scrollbars=yes');
}
function kgPostForm(name, work) {
  var f = document.forms[name];
  if (f) {
    f.elements['work'].value = work;
    f.submit();
  }
}
function CutAccList() { kgPostForm('form_file', 'cutlist'); }
function RemoveAccList() { kgPostForm('form_file', 'deletelist'); }
function InsertAccList() { kgPostForm('Form51', 'insertlist'); }
function PackAccList() { kgPostForm('Form51', 'packlist'); }
function ChangePageGroup(path, sort, listtype, page) {
  kgOpen(kgQuery('RootGT', path, sort, listtype, page, 0, ''));
}
function ChangePageGroupUserList(path, sort, listtype, page) {
  kgOpen(kgQuery('RootGTUserList', path, sort, listtype, page, 0, ''));
}
function allcheckwf() { kxCheckRows('form_file', 'SelFile'); }
function changebackcolorwf(n) { kxPaintRow('form_file', n); }
function idinfo(id) {
  window.open(kgProgram() + '?Job=RootUserEdit&ID=' + encodeURIComponent(id), 'idinfo',
              'width=800,height=600,scrollbars=yes');
}
function grouplistwindow(gid) {
  window.open(kgProgram() + '?Job=RootGroupList&gid=' + encodeURIComponent(gid), 'grouplist',
              'width=640,height=480,scrollbars=yes');
}
